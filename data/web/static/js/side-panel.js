// Opens and closes the file-details side panel. One delegated listener also serves elements
// that htmx swaps in later, so fragments need no script of their own. For the keyboard: focus
// goes into the panel when it opens and back to what opened it when it closes, Escape closes
// it, and while it is open the page behind takes no focus.
(function () {
  var opener = null;

  function toggle() { return document.getElementById("side-panel-toggle"); }

  function focusPanel() {
    var panel = document.getElementById("file_info2");
    if (!panel) return;
    var first = panel.querySelector("button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])");
    (first || panel).focus();
  }

  function shown(open) {
    var page = document.querySelector(".drawer-content");
    if (page) page.inert = open;
    if (open) {
      // After the key press that opened it has run its course: a focus moved while Enter is
      // still down would take that key press to the panel's close button.
      setTimeout(focusPanel, 0);
    } else if (opener && document.contains(opener)) {
      opener.focus();
      opener = null;
    }
  }

  function set(open) {
    var t = toggle();
    if (!t || t.checked === open) return;
    t.checked = open;
    shown(open);
  }

  document.addEventListener("click", function (event) {
    var trigger = event.target.closest("[data-panel-toggle]");
    var t = toggle();
    if (!trigger || !t) return;
    if (!t.checked) opener = trigger;
    set(!t.checked);
  });
  // The overlay beside the panel closes it through the checkbox's own label.
  document.addEventListener("change", function (event) {
    if (event.target.id === "side-panel-toggle") shown(event.target.checked);
  });
  document.addEventListener("keydown", function (event) {
    var t = toggle();
    if (event.key !== "Escape" || !t || !t.checked) return;
    event.preventDefault();
    set(false);
  });
  // The file's details come after the panel opened: focus moves to them.
  document.addEventListener("htmx:afterSwap", function (event) {
    var t = toggle();
    if (event.detail && event.detail.target && event.detail.target.id === "file_info2" && t && t.checked) focusPanel();
  });
})();
