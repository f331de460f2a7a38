// The setup page's serial device list on a device directory made here
// (KAVREL_DEVICE_DIR): the devices present, the pick following the COM port,
// OK mapping the port in the profile's port table, and a device the list
// never offered refused without a write.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { run, check, equal, artefactPath } = require("./browser_harness.cjs");

const dev = fs.mkdtempSync(path.join(os.tmpdir(), "kavrel-fake-dev-"));
fs.mkdirSync(path.join(dev, "serial", "by-id"), { recursive: true });
for (const node of ["ttyUSB3", "ttyACM1", "ttyUSBx"]) fs.writeFileSync(path.join(dev, node), "");
fs.symlinkSync("../../ttyUSB3", path.join(dev, "serial", "by-id", "usb-Kavrel_K1-port0"));
const byId = path.join(dev, "serial", "by-id", "usb-Kavrel_K1-port0");
process.env.KAVREL_DEVICE_DIR = dev;
process.on("exit", () => fs.rmSync(dev, { recursive: true, force: true }));

const deviceOptions = (page) =>
  page.$$eval("#lbDevice option", (options) => options.map((option) => [option.value, option.textContent]));

run("setup_page_devices", async (server, page) => {
  const setupUrl = `${server.origin}/setup/v1/focuser/0/setup`;
  await page.goto(setupUrl);
  equal(await deviceOptions(page), [
    ["", "(no port table entry)"],
    [byId, "usb-Kavrel_K1-port0 (ttyUSB3)"],
    [path.join(dev, "ttyUSB3"), path.join(dev, "ttyUSB3")],
    [path.join(dev, "ttyACM1"), path.join(dev, "ttyACM1")],
  ], "the by-id link with its node, then the nodes present");
  equal(await page.textContent("#deviceLabel"), "Device for COM1:", "the list names the port");
  check((await page.textContent("#deviceInEffect")).includes("(the simulated controller)"),
    "the page says the test server's simulator is what opens now");
  // A pick shows at once what the port opens after OK, and under a device the
  // run names itself, that the pick counts for later runs.
  await page.selectOption("#lbDevice", path.join(dev, "ttyACM1"));
  check(/^Opens now: \S+ \(the simulated controller\); after OK, COM Port 1 opens \S+ttyACM1 in runs that name no device$/
    .test(await page.textContent("#deviceInEffect")), `a pick updates what opens (${await page.textContent("#deviceInEffect")})`);
  await page.selectOption("#lbDevice", "");
  check((await page.textContent("#deviceInEffect")).endsWith("(the simulated controller)"), "no pick: what opens now again");
  equal(await page.$$eval("#lbPort option", (options) => options.map((option) => option.textContent)),
    ["COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"], "the port list is as in the dialog");

  await page.selectOption("#lbPort", "3");
  equal(await page.textContent("#deviceLabel"), "Device for COM3:", "the label follows the port");
  await page.selectOption("#lbDevice", byId);
  await page.screenshot({ path: artefactPath("setup-page-devices.png"), fullPage: true });
  await Promise.all([page.waitForNavigation(), page.click("#cmdOK")]);
  check((await page.textContent("#message")).startsWith("Saved"), "OK reports the save");
  const profile = fs.readFileSync(path.join(server.profileDirectory, "Focuser.toml"), "utf8");
  check(profile.includes("[ports]") && profile.includes(`"3" = "${byId}"`),
    "COM3 is mapped to the picked device in the port table");

  await page.goto(setupUrl);
  equal(await page.textContent("#deviceLabel"), "Device for COM3:", "the saved port comes back");
  equal(await page.inputValue("#lbDevice"), byId, "with its port table entry picked");
  await page.selectOption("#lbPort", "2");
  equal(await page.inputValue("#lbDevice"), "", "COM2 has no entry");
  await page.selectOption("#lbPort", "3");
  equal(await page.inputValue("#lbDevice"), byId, "back on COM3 its entry is picked again");

  // A value no entry of the list offers is refused and nothing is written.
  const before = server.writes.length;
  await page.evaluate(() => {
    const option = document.querySelector("#lbDevice option:last-child");
    option.value = "/etc/passwd";
    option.selected = true;
  });
  const [response] = await Promise.all([page.waitForNavigation(), page.click("#cmdOK")]);
  equal(response.status(), 400, "a device that is not offered is refused");
  equal(server.writes.length, before, "the refusal stored nothing");
  check(!fs.readFileSync(path.join(server.profileDirectory, "Focuser.toml"), "utf8").includes("/etc/passwd"),
    "the port table is unchanged");
});
