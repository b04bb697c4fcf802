// Placeholder front end: shows the window's tint until the real pages are built.
const appearance = window.__TARNWHISTLE_WINDOW_APPEARANCE;
if (appearance && appearance.tintColor) {
  document.documentElement.style.setProperty("--tint", appearance.tintColor);
}
document.querySelector("#root .status").textContent = "Tarnwhistle";
