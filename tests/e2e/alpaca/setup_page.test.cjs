// The setup page in Chromium: the number boxes' key filter, Save storing the
// seventeen values, Cancel (and Esc) storing nothing, the refusal while
// the driver is connected and its way out (disconnect all clients, then
// edit), and a stored port the list cannot show.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { run, check, equal, artefactPath } = require("./browser_harness.cjs");

run("setup_page", async (server, page) => {
  const setupUrl = `${server.origin}/setup/v1/focuser/0/setup`;
  await page.goto(setupUrl);
  equal(await page.title(), "ASCOM Kavrel Setup", "the page carries the dialog's caption");
  equal(await page.inputValue("#txtMaxStep"), "40000", "an empty store shows the default Max Step");

  // While connected (the settings are still valid) the page refuses with the driver's message.
  await server.put("connected", { Connected: "True" });
  await page.goto(setupUrl);
  equal(await page.textContent("#message"),
    "You cannot change the driver's configuration while it is connected.",
    "refused while connected");
  check((await page.locator("#setupForm").count()) === 0, "no form is shown while connected");
  await page.screenshot({ path: artefactPath("setup-page-linked.png"), fullPage: true });
  // The page's own button frees the link and leads to the form.
  await Promise.all([page.waitForNavigation(), page.click("#disconnectAndEdit")]);
  check((await page.textContent("#message")).startsWith("Every client was disconnected"), "disconnect and edit says what it did");
  equal((await (await fetch(`${server.origin}/api/v1/focuser/0/connected`)).json()).Value, false, "the link is closed");
  await Promise.all([page.waitForNavigation(), page.click("#editLink")]);
  check((await page.locator("#setupForm").count()) === 1, "the form opens for editing");
  // The button carries the page's token like a save; without it nothing is disconnected.
  await server.put("connected", { Connected: "True" });
  const forgedDisconnect = await fetch(setupUrl, {
    method: "POST",
    headers: { Origin: server.origin, "Content-Type": "application/x-www-form-urlencoded" },
    body: "action=disconnect&formToken=x",
  });
  equal(forgedDisconnect.status, 403, "a disconnect without the page's token is refused");
  equal((await (await fetch(`${server.origin}/api/v1/focuser/0/connected`)).json()).Value, true, "and the link stays");
  await server.put("connected", { Connected: "False" });
  await page.goto(setupUrl);


  const atStart = server.writes.length;
  // Typed letters, minus signs and points are dropped; "#" and digits pass.
  await page.fill("#txtMaxStep", "");
  await page.locator("#txtMaxStep").pressSequentially("12ab#-3.x");
  equal(await page.inputValue("#txtMaxStep"), "12#3", "the key filter keeps digits and #");
  // Enter in a number box does not press OK.
  await page.press("#txtMaxStep", "Enter");
  equal(server.writes.length, atStart, "Enter stored nothing");
  await page.check("#checkNudgeEnable");
  await page.check("#optMoveOutFast");
  await page.screenshot({ path: artefactPath("setup-page.png"), fullPage: true });

  // "12#3" is no number the link could take: OK refuses it and stores nothing.
  let before = server.writes.length;
  await Promise.all([page.waitForNavigation(), page.click("#cmdOK")]);
  check((await page.textContent("#refusedValues")).includes("\"Max Step\" cannot be \"12#3\""),
    "OK refuses a value the link could not take");
  equal(server.writes.length, before, "the refused form wrote nothing");
  equal(await page.isChecked("#checkNudgeEnable-box"), true, "the form comes back as it was posted");
  check((await page.textContent("#lblDriverInfo")).startsWith("Version"), "with the driver's version line");
  // At least the default Max Increment (10000), which may not exceed it.
  await page.fill("#txtMaxStep", "12034");
  await Promise.all([page.waitForNavigation(), page.click("#cmdOK")]);
  check((await page.textContent("#message")).startsWith("Saved"), "OK reports the save");
  const saved = server.writes.slice(before).filter((write) => write.name !== "Alpaca UniqueID");
  equal(saved.length, 17, "OK wrote seventeen values");
  const stored = Object.fromEntries(saved.map((write) => [write.name, write.value]));
  equal(stored["Max Step"], "12034", "Max Step stored as typed");
  equal(stored["Nudge Enable"], "True", "a ticked box is stored as True");
  equal(stored["Move Out Speed"], "Fast", "the selected option is stored");
  equal(stored["COM Port"], "1", "the port entry is stored as its number");

  // Cancel after editing stores nothing; the next page shows the stored values.
  await page.goto(setupUrl);
  equal(await page.inputValue("#txtMaxStep"), "12034", "the page loads what was saved");
  await page.fill("#txtMaxStep", "777");
  before = server.writes.length;
  await Promise.all([page.waitForNavigation(), page.click("#cmdCancel")]);
  check((await page.textContent("#message")).includes("nothing was stored"), "Cancel says so");
  equal(server.writes.length, before, "Cancel wrote nothing");

  await page.goto(setupUrl);
  await page.fill("#txtMaxStep", "888");
  await Promise.all([page.waitForNavigation(), page.keyboard.press("Escape")]);
  equal(server.writes.length, before, "Esc wrote nothing");

  // A save from another origin is refused even with a valid-looking form.
  const forged = await fetch(setupUrl, {
    method: "POST",
    headers: { Origin: "http://evil.example", "Content-Type": "application/x-www-form-urlencoded" },
    body: "action=ok&formToken=x",
  });
  equal(forged.status, 403, "a cross-site save is refused");

  // A stored port the list cannot show (edited by hand): the form opens with
  // the stored text and the reason, and choosing a port fixes it.
  const profileFile = path.join(server.profileDirectory, "Focuser.toml");
  const text = fs.readFileSync(profileFile, "utf8");
  check(text.includes('"COM Port" = "1"'), "the profile holds the saved port");
  fs.writeFileSync(profileFile, text.replace('"COM Port" = "1"', '"COM Port" = "COM9"'));
  await page.goto(setupUrl);
  check((await page.textContent("#formProblem")).includes('"COM Port" ("COM9")'),
    "the form says which stored port it cannot show");
  equal(await page.textContent("#lbPort option:checked"), "COM9", "the list shows the stored text");
  await page.screenshot({ path: artefactPath("setup-page-unusable-port.png"), fullPage: true });
  await page.selectOption("#lbPort", "3");
  before = server.writes.length;
  await Promise.all([page.waitForNavigation(), page.click("#cmdOK")]);
  check((await page.textContent("#message")).startsWith("Saved"), "OK saves over the unusable port");
  const port = server.writes.slice(before).find((write) => write.name === "COM Port");
  equal(port && port.value, "3", "the chosen port is stored");

});
