// Every request the page makes for a part of a page (a file's details, a rescan) carries the
// viewer's page key, which only a page the viewer gave holds: a page of this address served by
// another program before the viewer ran shares the viewer's cookie, not its key.
document.addEventListener("htmx:configRequest", function (event) {
  var holder = document.getElementById("page-key");
  if (holder) event.detail.headers["X-Velmorandi-Page-Key"] = holder.getAttribute("data-key");
});
