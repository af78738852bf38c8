// Shows every ".ts-to-local" element's Unix-seconds text as a date in the browser's own zone.
document.addEventListener("DOMContentLoaded", function () {
  var options = {
    weekday: "short", year: "numeric", month: "long", day: "numeric",
    hour: "2-digit", minute: "2-digit"
  };
  document.querySelectorAll(".ts-to-local").forEach(function (el) {
    var text = el.textContent.trim();
    if (!/^-?\d+$/.test(text)) return;
    el.textContent = new Date(Number(text) * 1000).toLocaleString("en-US", options);
  });
});
