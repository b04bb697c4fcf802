// Placeholder front end for older engines: no modules, no optional chaining.
(function () {
  var appearance = window.__TARNWHISTLE_WINDOW_APPEARANCE;
  if (appearance && appearance.tintColor) {
    document.documentElement.style.setProperty("--tint", appearance.tintColor);
  }
  document.addEventListener("DOMContentLoaded", function () {
    document.querySelector("#root .status").textContent = "Tarnwhistle";
  });
})();
