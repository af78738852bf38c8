// Links that keep a page's request target and change some of its query parameters, as the
// paging and sample links of the viewer's file list need.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tmplfuncs {

// "addQueryParamsToPath": `parameters` is a list of "name=value" items separated by ","; each
// item of exactly two "="-separated parts sets that query parameter of `path` (replacing all
// its values), other items are ignored. The query is written again with names in ascending
// order and names and values URL-encoded. Empty `parameters`, or a `path` that is not a valid
// URL reference, gives `path` unchanged.
std::string AddQueryParamsToPath(std::string_view path, std::string_view parameters);

// Sets query parameter `name` of `path` to `value` (any text, "," and "=" included), with the
// same rewriting as AddQueryParamsToPath; a `path` that is not valid comes back unchanged.
std::string SetQueryParam(std::string_view path, std::string_view name, std::string_view value);

// The text with every byte outside A-Z a-z 0-9 "-_.~" written as %XX and a space as "+".
std::string QueryEscape(std::string_view s);
// The same for a URL path: "/" is kept and a space is written as %20.
std::string PathEscape(std::string_view s);

}  // namespace tmplfuncs
