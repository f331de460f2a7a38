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

// The device list under the COM port follows the selected port: its label,
// what that port opens now, and its port table entry as the pick. A pick
// shows at once what the port opens after OK.
const portList = document.getElementById("lbPort");
const deviceList = document.getElementById("lbDevice");

function showDeviceInEffect() {
  const entry = portList.selectedOptions[0];
  const tableEntry = (entry && entry.dataset.tableEntry) || "";
  const picked = deviceList.value;
  const text = picked === "" || picked === tableEntry
    ? entry && entry.dataset.inEffect
    : entry && entry.dataset.pickedInEffect && entry.dataset.pickedInEffect.replace("{device}", picked);
  document.getElementById("deviceInEffect").textContent = text || "";
}

if (portList && deviceList) {
  portList.addEventListener("change", () => {
    const entry = portList.selectedOptions[0];
    const number = Number(portList.value);
    document.getElementById("deviceLabel").textContent = number > 0 ? `Device for COM${number}:` : "Device:";
    const tableEntry = (entry && entry.dataset.tableEntry) || "";
    const known = [...deviceList.options].some((option) => option.value === tableEntry);
    deviceList.value = known ? tableEntry : "";
    showDeviceInEffect();
  });
  deviceList.addEventListener("change", showDeviceInEffect);
}
