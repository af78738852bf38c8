// Opens and closes the file-details side panel. One delegated listener also serves elements
// that htmx swaps in later, so fragments need no script of their own.
document.addEventListener("click", function (event) {
  var trigger = event.target.closest("[data-panel-toggle]");
  if (!trigger) return;
  var toggle = document.getElementById("side-panel-toggle");
  if (toggle) toggle.checked = !toggle.checked;
});
