#include "ziputil/zip_enumerate.h"

#include <zip.h>

namespace ziputil {

using doriziveze::common::Error;
using doriziveze::common::Result;

Result<MemberMap> ListMembers(zip_t* za) {
  MemberMap members;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  if (n < 0) return Error(zip_strerror(za));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Flags 0: the name decoded as the archive's encoding flag and its bytes suggest.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) return Error(zip_strerror(za));
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || st.name == nullptr) continue;
    if (st.size == 0) continue;
    members[st.name] = Member{st.size, static_cast<uint64_t>(i)};
  }
  return members;
}

Result<MemberMap> FileEnumerate(const std::string& pathToZipFile) {
  int code = 0;
  zip_t* za = zip_open(pathToZipFile.c_str(), ZIP_RDONLY, &code);
  if (!za) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Error(msg);
  }
  auto members = ListMembers(za);
  // Opened read-only: discard releases it without trying to write anything back.
  zip_discard(za);
  return members;
}

}  // namespace ziputil
