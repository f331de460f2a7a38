// Errors where they belong, in Chromium with real clicks: the setup page
// refuses a value the link could not take and stores nothing; a setting
// stored by hand that the link cannot take shows beside Connect, naming the
// setting; a refused move shows beside the move, and neither stays when the
// next action succeeds.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { run, check, equal, artefactPath } = require("./browser_harness.cjs");

run("control_page_errors", async (server, page) => {
  await page.goto(`${server.origin}/setup/v1/focuser/0/setup`);
  await page.fill("#txtMaxIncrement", "123456789012");
  const writesBefore = server.writes.length;
  await Promise.all([page.waitForNavigation(), page.click("#cmdOK")]);
  const refused = await page.textContent("#refusedValues");
  check(refused.includes("Nothing was stored") &&
    refused.includes("\"Max Increment\" cannot be \"123456789012\": it must be a whole number from 1 to Max Step (40000)."),
    `the setup page names the refused value and what is accepted (${refused})`);
  equal(await page.getAttribute("#txtMaxIncrement", "aria-invalid"), "true", "the refused box is marked");
  equal(await page.inputValue("#txtMaxIncrement"), "123456789012", "the form comes back as typed");
  equal(server.writes.length, writesBefore, "a refused form writes nothing");
  await page.screenshot({ path: artefactPath("setup-page-refused.png"), fullPage: true });
  await page.fill("#txtMaxIncrement", "10000");
  await Promise.all([page.waitForNavigation(), page.click("#cmdOK")]);
  check((await page.textContent("#message")).startsWith("Saved"), "corrected, the form is saved");

  // Another program (or a hand edit) stores what the link cannot take.
  const file = path.join(server.profileDirectory, "Focuser.toml");
  const valid = fs.readFileSync(file, "utf8");
  check(valid.includes("\"Max Increment\" = \"10000\""), "the profile file holds Max Increment");
  fs.writeFileSync(file, valid.replace("\"Max Increment\" = \"10000\"", "\"Max Increment\" = \"123456789012\""));

  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected");
  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("linkError").textContent !== "");
  const linkError = await page.textContent("#linkError");
  check(linkError.includes("Setting \"Max Increment\" holds \"123456789012\"") && linkError.includes("(0x407)"),
    `the failed connect names the setting beside Connect (${linkError})`);
  check(!linkError.includes("not connected to the specified COM port"), "not as a port problem");
  equal(await page.textContent("#moveError"), "", "nothing beside the move");
  equal(await page.textContent("#error"), "", "nothing at the foot of the page");
  const panel = await page.locator("#linkPanel").boundingBox();
  const shown = await page.locator("#linkError").boundingBox();
  const button = await page.locator("#connect").boundingBox();
  check(shown.y >= button.y + button.height && shown.y + shown.height <= panel.y + panel.height,
    "the error stands below Connect, inside the connection panel");
  await page.screenshot({ path: artefactPath("control-page-link-error.png"), fullPage: true });

  fs.writeFileSync(file, valid);
  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "connected");
  equal(await page.textContent("#linkError"), "", "a connect that works clears the error");

  await page.fill("#target", "99999");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moveError").textContent.includes("invalid"));
  check(true, "a refused move shows beside the move");
  equal(await page.textContent("#linkError"), "", "and nothing beside Connect");
  await page.click("#disconnect");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected");
  equal(await page.textContent("#moveError"), "", "the next action clears it");
});
