// Night mode for both pages: red on black, so an observer at the telescope
// keeps the eyes' dark adaptation. The choice is kept per browser in
// localStorage; without it the page follows the system's light or dark
// scheme. Loaded in the head, so a page never shows bright before it applies.
"use strict";

(() => {
  const key = "kavrel-night-mode";
  const root = document.documentElement;
  const stored = () => {
    try {
      return window.localStorage.getItem(key) === "on";
    } catch (error) {
      return false; // storage refused (private mode): daylight colours
    }
  };
  const apply = (on) => {
    if (on) root.dataset.night = "on";
    else delete root.dataset.night;
    const button = document.getElementById("nightToggle");
    if (!button) return;
    button.setAttribute("aria-pressed", String(on));
    button.textContent = on ? "Night mode: on" : "Night mode: off";
  };
  apply(stored());
  document.addEventListener("DOMContentLoaded", () => {
    apply(stored());
    const button = document.getElementById("nightToggle");
    if (!button) return;
    button.addEventListener("click", () => {
      const on = root.dataset.night !== "on";
      try {
        window.localStorage.setItem(key, on ? "on" : "off");
      } catch (error) {
        // Not kept, but applied to this page all the same.
      }
      apply(on);
    });
  });
  // Another tab of this server switched: follow it.
  window.addEventListener("storage", (event) => {
    if (event.key === key) apply(stored());
  });
})();
