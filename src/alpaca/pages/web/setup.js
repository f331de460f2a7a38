// The setup page's number boxes apply the dialog's key filter to typed
// characters: only those the form lists pass ("#" and the digits); pasted
// text is not filtered, as in the dialog. Enter does not press OK; Esc
// presses Cancel.
"use strict";

const form = document.getElementById("setupForm");
if (form) {
  const passing = form.dataset.typedCharacters || "";
  for (const box of form.querySelectorAll("input.number-box")) {
    box.addEventListener("beforeinput", (event) => {
      if (event.inputType !== "insertText" || event.data === null) return;
      const kept = [...event.data].filter((character) => passing.includes(character)).join("");
      if (kept === event.data) return;
      event.preventDefault();
      if (kept.length > 0) document.execCommand("insertText", false, kept);
    });
  }
  form.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.target instanceof HTMLInputElement) event.preventDefault();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") document.getElementById("cmdCancel").click();
  });
}

// The device list below the dialog follows the selected COM port: its label,
// what that port opens now, and its port table entry as the pick.
const portList = document.getElementById("lbPort");
const deviceList = document.getElementById("lbDevice");
if (portList && deviceList) {
  portList.addEventListener("change", () => {
    const entry = portList.selectedOptions[0];
    const number = Number(portList.value);
    document.getElementById("deviceLabel").textContent = number > 0 ? `Device for COM${number}:` : "Device:";
    document.getElementById("deviceInEffect").textContent = (entry && entry.dataset.inEffect) || "";
    const tableEntry = (entry && entry.dataset.tableEntry) || "";
    const known = [...deviceList.options].some((option) => option.value === tableEntry);
    deviceList.value = known ? tableEntry : "";
  });
}
