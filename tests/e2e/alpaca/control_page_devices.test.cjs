// Two focusers on one server, each on a simulated controller of its own
// (devices 0 "Kavrel" and 1 "guide"): the setup page's list opens the chosen
// focuser's form and control page; the control page's focuser choice
// (?device=N) picks the guide, whose Connect and Move reach its controller
// only, as the controllers' frame logs and the API show.
"use strict";

const { run, check, equal, artefactPath } = require("./browser_harness.cjs");

const framesOf = (server, device) =>
  server.frames.filter((entry) => entry.device === device).map((entry) => entry.frame);

run("control_page_devices", async (server, page) => {
  // A GET as another client, which needs the device linked by some client.
  const get = async (device, member) =>
    (await fetch(`${server.origin}/api/v1/focuser/${device}/${member}?ClientID=9`)).json();
  const kNotConnected = 0x407;

  await page.goto(`${server.origin}/setup`);
  equal(await page.$$eval("#devices li", (items) => items.map((item) => item.textContent)),
    ["Kavrel (device 0) · control page", "guide (device 1) · control page"],
    "the setup page lists both focusers with their device numbers");
  await Promise.all([page.waitForNavigation(), page.click("#devices li:nth-child(2) >> text=guide")]);
  equal(new URL(page.url()).pathname, "/setup/v1/focuser/1/setup", "choosing guide opens its setup form");
  check(await page.isVisible("#cmdOK"), "the guide's form is there to edit");
  await page.goto(`${server.origin}/setup`);
  await Promise.all([page.waitForNavigation(), page.click("#devices li:nth-child(2) >> text=control page")]);
  equal(new URL(page.url()).search, "?device=1", "the list's control page link names the guide");
  await page.waitForFunction(() => document.getElementById("deviceChoice").value === "1");
  check(true, "the control page opened from the list has the guide chosen");

  // From device 0's page, the choice moves the page to the guide.
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => !document.getElementById("deviceChoice").hidden);
  equal(await page.$$eval("#deviceChoice option", (options) => options.map((option) => [option.value, option.textContent])),
    [["0", "Kavrel (device 0)"], ["1", "guide (device 1)"]], "the control page offers both focusers");
  equal(await page.inputValue("#deviceChoice"), "0", "without ?device the page controls device 0");
  await Promise.all([page.waitForNavigation(), page.selectOption("#deviceChoice", "1")]);
  equal(new URL(page.url()).search, "?device=1", "choosing guide loads ?device=1");
  equal(await page.inputValue("#deviceChoice"), "1", "the choice shows the guide");
  equal(await page.getAttribute("#setupLink", "href"), "/setup/v1/focuser/1/setup", "its Setup link is the guide's");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected");

  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "connected");
  await page.waitForFunction(() => document.getElementById("position").textContent === "20000");
  check(true, "Connect links the guide at its controller's 20000");
  await page.fill("#target", "20300");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "yes");
  await page.screenshot({ path: artefactPath("control-page-devices-moving.png"), fullPage: true });
  await page.waitForFunction(() => document.getElementById("moving").textContent === "no");
  await page.waitForFunction(() => document.getElementById("position").textContent === "20300");
  check(true, "the guide's move ends at 20300");

  check(framesOf(server, 1).includes(":FG#"), "the guide's controller was told to go");
  equal(framesOf(server, 0), [], "the first controller received nothing at all");
  const guidePosition = await get(1, "position");
  equal([guidePosition.ErrorNumber, guidePosition.Value], [0, 20300], "the API has the guide linked at 20300");
  equal((await get(0, "position")).ErrorNumber, kNotConnected, "device 0 is not linked");

  // Back on device 0 through the choice: its own, unlinked state.
  await Promise.all([page.waitForNavigation(), page.selectOption("#deviceChoice", "0")]);
  equal(new URL(page.url()).search, "?device=0", "choosing Kavrel loads ?device=0");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected");
  check(true, "device 0's page shows it disconnected while the guide stays linked");
  equal((await get(1, "position")).ErrorNumber, 0, "the guide is still linked");
  equal((await get(0, "position")).ErrorNumber, kNotConnected, "device 0 is still not linked");
}, "two");
