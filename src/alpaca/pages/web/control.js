// The control page: talks to the device API like any Alpaca client and draws
// the wire trace of the last moves as a timeline.
"use strict";

// The device this page controls: ?device=N, device 0 without it. Device 0's
// requests carry no device parameter, as on a server of one focuser.
const deviceNumber = (() => {
  const text = new URLSearchParams(location.search).get("device");
  return text !== null && /^(0|[1-9][0-9]{0,3})$/.test(text) ? Number(text) : 0;
})();
const onDevice = (separator) => (deviceNumber === 0 ? "" : `${separator}DeviceNumber=${deviceNumber}`);
const api = `/api/v1/focuser/${deviceNumber}/`;
// The server counts connections per ClientID: a reload of this tab keeps its
// number, so the connection it made is still its own.
const clientId = (() => {
  const kept = Number(sessionStorage.getItem("kavrelClientId"));
  if (Number.isInteger(kept) && kept > 0) return kept;
  const chosen = 1 + Math.floor(Math.random() * 65535);
  sessionStorage.setItem("kavrelClientId", String(chosen));
  return chosen;
})();
let transaction = 0;
let connected = false;
let absolute = true;

const $ = (id) => document.getElementById(id);

// An action's error shows beside the control that caused it; what no
// control caused (the periodic refresh) at the foot of the page.
const errorPlaces = ["linkError", "moveError", "error"];

function showError(message, place = "error") {
  $(place).textContent = message || "";
}

function clearErrors() {
  for (const place of errorPlaces) showError("", place);
}

async function get(member) {
  transaction += 1;
  const query = `?ClientID=${clientId}&ClientTransactionID=${transaction}`;
  const response = await fetch(api + member + query, { cache: "no-store" });
  return answer(member, response);
}

// The server takes a page's actions only with a token it issued in this run:
// fetched once, and again when an action is refused (the server restarted).
let token = null;
async function send(url, body) {
  for (const fresh of [token === null, true]) {
    if (fresh) token = (await (await fetch("/control/v1/token", { cache: "no-store" })).json()).Token;
    const response = await fetch(url, { method: "PUT", body, headers: { "X-Kavrel-Token": token } });
    if (response.status !== 403 || fresh) return response;
  }
}

async function put(member, values) {
  transaction += 1;
  const body = new URLSearchParams(values);
  body.set("ClientID", String(clientId));
  body.set("ClientTransactionID", String(transaction));
  return answer(member, await send(api + member, body));
}

async function answer(member, response) {
  if (!response.ok) throw new Error(`${member}: HTTP ${response.status}: ${await response.text()}`);
  const reply = await response.json();
  if (reply.ErrorNumber !== 0) {
    const error = new Error(`${member}: ${reply.ErrorMessage} (0x${reply.ErrorNumber.toString(16)})`);
    error.alpacaNumber = reply.ErrorNumber;
    throw error;
  }
  return reply.Value;
}

async function act(place, work) {
  try {
    clearErrors();
    await work();
  } catch (error) {
    showError(error.message, place);
  }
  refresh();
}

$("connect").addEventListener("click", () => act("linkError", async () => {
  $("linkState").textContent = "connecting…";
  await put("connected", { Connected: "True" });
}));
$("disconnect").addEventListener("click", () => act("linkError", () => put("connected", { Connected: "False" })));
// Frees the link held by programs that vanished while connected; every
// client, this page too, is disconnected.
$("disconnectAll").addEventListener("click", () => {
  const count = $("clientCount").textContent;
  if (!window.confirm(`Disconnect all clients (${count} now)? Each program connected to the focuser will find it disconnected.`)) return;
  act("linkError", async () => {
    await answer("disconnect all clients", await send("/management/v1/clients/disconnect", deviceNumber === 0 ? undefined : new URLSearchParams({ DeviceNumber: deviceNumber })));
  });
});
$("halt").addEventListener("click", () => act("moveError", () => put("halt", {})));
$("moveForm").addEventListener("submit", (event) => {
  event.preventDefault();
  const text = $("target").value.trim();
  if (!/^[-+]?\d+$/.test(text)) {
    clearErrors();
    showError("Enter a whole number.", "moveError");
    return;
  }
  act("moveError", async () => {
    await put("move", { Position: text });
    if (absolute) progress.start(Number(text));
  });
});

// Reads every value first and then shows them all in one step, so the page
// never shows the answers of two different moments side by side.
let refreshing = false;
async function refresh() {
  if (refreshing) return;
  refreshing = true;
  try {
    const state = { readAt: performance.now(), connected: await get("connected"), clients: await clients() };
    // While any client holds the link this page shows the motion too, and
    // can halt a move another client started.
    if (state.connected || state.clients.ClientCount > 0) {
      state.absolute = await get("absolute");
      state.moving = await get("ismoving");
      if (state.absolute) state.position = await get("position");
      if (state.absolute) state.maxStep = await get("maxstep");
    }
    show(state);
  } catch (error) {
    if (error.alpacaNumber === 0x407) {
      // The link ended between two reads (another client disconnected them
      // all, or the idle expiry): a state to show, not an error.
      try {
        show({ connected: false, clients: await clients() });
        showError("");
      } catch (again) {
        showError(again.message);
      }
    } else {
      showError(error.message);
    }
  } finally {
    refreshing = false;
  }
}

// Who holds the link, from the management API.
async function clients() {
  const response = await fetch(`/management/v1/clients${onDevice("?")}`, { cache: "no-store" });
  return answer("clients", response);
}

function show(state) {
  const ids = state.clients.ClientIDs;
  $("clientCount").textContent = String(state.clients.ClientCount);
  $("clientIds").textContent = ids.length === 0 ? "" : `(ClientID${ids.length === 1 ? "" : "s"} ${ids
    .map((id) => (id === clientId ? `${id}, this page` : String(id))).join("; ")})`;
  $("disconnectAll").disabled = ids.length === 0;
  connected = state.connected;
  const held = ids.length > 0;
  $("linkState").textContent = connected ? "connected"
    : held ? "disconnected (another client holds the link)" : "disconnected";
  $("connect").disabled = connected;
  $("disconnect").disabled = !connected;
  $("move").disabled = !connected;
  // Halt stops whoever's move it is, so it is offered whenever one can run.
  $("halt").disabled = !(held || state.moving);
  if (!connected && !held) {
    $("moving").textContent = "–";
    showPosition(state);
    return;
  }
  absolute = state.absolute;
  $("targetLabel").textContent = absolute ? "Move to position" : "Move by steps";
  $("moving").textContent = state.moving ? "yes" : "no";
  showPosition(state);
}

// ---- Position, range and the move under way ---------------------------------

// Where an absolute move is heading and how long it still needs, from the
// speed the focuser has been seen to move at: as `kavrel move` shows it, the
// speed is taken between the position changes seen in the last few seconds.
const progress = {
  windowMilliseconds: 3000,
  target: null,   // this page's own move, while it runs
  startedAt: 0,   // when it was asked for
  changes: [],    // { time, position } of the last few changes
  start(target) {
    this.target = target;
    this.startedAt = performance.now();
    this.changes = [];
  },
  stop() {
    this.target = null;
    this.changes = [];
  },
  observe(position, time) {
    const last = this.changes[this.changes.length - 1];
    if (last && last.position === position) return;
    this.changes.push({ time, position });
    while (this.changes.length > 2 && time - this.changes[0].time > this.windowMilliseconds) this.changes.shift();
  },
  // Milliseconds left towards `target`, or null until the focuser has been seen to move twice.
  left(target, now) {
    if (this.changes.length < 2) return null;
    const first = this.changes[0];
    const last = this.changes[this.changes.length - 1];
    const span = last.time - first.time;
    const travelled = Math.abs(last.position - first.position);
    if (span <= 0 || travelled === 0) return null;
    const distance = Math.abs(target - last.position);
    return Math.max(0, (distance * span) / travelled - (now - last.time));
  },
};

// The target of the leg running on the wire, for a move another client made.
function runningLegTarget() {
  const running = phases().filter((phase) => phase.kind === "leg" && phase.end === null);
  return running.length > 0 ? running[running.length - 1].target : undefined;
}

// Disconnected, nothing is shown that the focuser no longer confirms.
function showPosition(state) {
  // The driver is linked while this page or another client holds the link.
  const linked = state.connected || (state.clients !== undefined && state.clients.ClientCount > 0);
  if (!linked) {
    $("position").textContent = "–";
    $("positionNote").textContent = "";
    $("range").textContent = "–";
    $("moveProgress").textContent = "";
    progress.stop();
    return;
  }
  if (!state.absolute) {
    $("position").textContent = "–";
    $("positionNote").textContent = "(a timed controller reports no position)";
    $("range").textContent = "–";
    $("moveProgress").textContent = "";
    progress.stop();
    return;
  }
  $("position").textContent = String(state.position);
  $("positionNote").textContent = "";
  $("range").textContent = `0 to ${state.maxStep}`;
  if (!state.moving) {
    $("moveProgress").textContent = "";
    // A state read before this page's move was asked for does not end it.
    if (state.readAt > progress.startedAt) progress.stop();
    return;
  }
  const now = performance.now();
  // Another client's move is known by its leg on the wire (a backlash
  // overshoot has a leg of its own).
  const own = progress.target !== null;
  const target = own ? progress.target : runningLegTarget();
  progress.observe(state.position, now);
  if (target === undefined) {
    $("moveProgress").textContent = "";
    return;
  }
  const left = progress.left(target, now);
  $("moveProgress").textContent = `${own ? "to" : "this leg to"} ${target}, ` +
    (left === null ? "time left not known yet" : `about ${Math.ceil(left / 1000)} s left`);
}

// ---- Timeline -------------------------------------------------------------

const windowMicroseconds = 20e6;
const events = [];
let lastTime = 0;
let now = 0;

// One poll at a time: the next starts when this one has been handled, as two
// polls asking since the same time would both append the same events.
async function pollTrace() {
  try {
    const response = await fetch(`/control/v1/trace?since=${lastTime}${deviceNumber === 0 ? "" : `&device=${deviceNumber}`}`, { cache: "no-store" });
    if (!response.ok) return;
    const trace = await response.json();
    now = trace.Now;
    // Events at exactly lastTime were asked for again; keep the ones not held yet.
    let repeated = events.filter((event) => event.Time === lastTime).length;
    for (const event of trace.Events) {
      if (event.Time === lastTime && repeated > 0) {
        repeated -= 1;
        continue;
      }
      events.push(event);
      lastTime = event.Time;
    }
    while (events.length > 4000) events.shift();
    draw();
  } catch (error) {
    // The next poll tries again.
  } finally {
    setTimeout(pollTrace, 300);
  }
}

function command(event) {
  return event.Text.replace(/^:/, "").replace(/#$/, "");
}

// Turns the frames into phases: absolute legs (go command after a target),
// nudge corrections (go command without a new target), backlash pauses (the
// gap before a leg that no position read started), timed pulses (F+ or F-
// until FQ).
function phases() {
  const found = [];
  let open = null;       // the phase in progress
  let lastEnd = null;    // end of the last leg, for a following pause
  let sawTarget = false; // SN since the last leg ended
  let target;            // the last SN's value
  let sawPositionRead = false;
  let lastSent = "";
  const close = (time, how) => {
    if (!open) return;
    open.end = time;
    open.how = how;
    found.push(open);
    lastEnd = { time, kind: open.kind };
    open = null;
    sawTarget = false;
    sawPositionRead = false;
  };
  for (const event of events) {
    if (event.Direction === "sent") {
      const text = command(event);
      lastSent = text;
      if (text.startsWith("SN")) {
        sawTarget = true;
        target = parseInt(text.slice(2), 16) | 0;
        if (open && open.kind === "leg") open.target = target;
      } else if (text === "GP") {
        sawPositionRead = true;
      } else if (text === "FG" || text === "FN") {
        if (open && open.kind !== "pulse") {
          // A new target while a leg runs: the leg goes on towards it.
          continue;
        }
        const kind = sawTarget ? "leg" : "nudge";
        if (kind === "leg" && lastEnd && !sawPositionRead && lastEnd.kind === "leg") {
          found.push({ kind: "pause", start: lastEnd.time, end: event.Time });
        }
        open = { kind, start: event.Time, target: kind === "leg" ? target : undefined };
      } else if (text === "F+" || text === "F-") {
        if (lastEnd && lastEnd.kind === "pulse" && event.Time - lastEnd.time < 1.2e6) {
          found.push({ kind: "pause", start: lastEnd.time, end: event.Time });
        }
        open = { kind: "pulse", start: event.Time, direction: text === "F+" ? "out" : "in" };
      } else if (text === "FQ") {
        close(event.Time, open && open.kind !== "pulse" ? "halted" : "ended");
      }
    } else if (lastSent === "GI" && event.Text === "00#") {
      if (open && open.kind !== "pulse") close(event.Time, "stopped");
    }
  }
  if (open) found.push({ ...open, end: null });
  return found;
}

// Where the latest move began: its first leg or pulse. The pause, the leg
// after a pause and the nudge corrections belong to the move before them.
function moveStart(found) {
  let start = null;
  found.forEach((phase, index) => {
    const afterPause = index > 0 && found[index - 1].kind === "pause";
    if ((phase.kind === "leg" || phase.kind === "pulse") && !afterPause) start = phase.start;
  });
  return start;
}

const svgNamespace = "http://www.w3.org/2000/svg";
function element(name, attributes, text) {
  const node = document.createElementNS(svgNamespace, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

function draw() {
  const svg = $("timeline");
  const width = svg.clientWidth || 800;
  const height = 170;
  const end = Math.max(now, lastTime);
  const start = Math.max(0, end - windowMicroseconds);
  const x = (time) => ((time - start) / windowMicroseconds) * (width - 20) + 10;
  while (svg.firstChild) svg.removeChild(svg.firstChild);
  const found = phases();
  // The axis counts seconds from the start of the current move (before any
  // move, from the window's left edge).
  const latest = moveStart(found);
  const origin = latest === null ? start : latest;
  $("axisNote").textContent = latest === null
    ? "Seconds from the left edge: no move yet."
    : "Seconds from the start of the current move.";
  const step = width < 600 ? 4e6 : 2e6; // room for every label on a phone
  for (let tick = Math.ceil((start - origin) / step); origin + tick * step <= end; tick += 1) {
    const time = origin + tick * step;
    svg.appendChild(element("line", { class: "grid", x1: x(time), x2: x(time), y1: 10, y2: 150 }));
    // A label near the right edge ends at its mark, so that it is not cut.
    const atRight = x(time) > width - 40;
    svg.appendChild(element("text", { class: "axis", x: atRight ? x(time) - 2 : x(time) + 2, y: 165,
      "text-anchor": atRight ? "end" : "start" }, `${(tick * step) / 1e6}s`));
  }
  const list = $("phases");
  while (list.firstChild) list.removeChild(list.firstChild);
  for (const phase of found) {
    const phaseEnd = phase.end === null ? end : phase.end;
    if (phaseEnd < start) continue;
    const left = x(Math.max(phase.start, start));
    const rect = element("rect", {
      class: phase.kind, x: left, y: 20, height: 40, rx: 3,
      width: Math.max(2, x(phaseEnd) - left),
    });
    const seconds = ((phaseEnd - phase.start) / 1e6).toFixed(2);
    const label = phase.kind + (phase.target !== undefined ? ` to ${phase.target}` : "") +
      (phase.direction ? ` ${phase.direction}` : "") + `, ${seconds} s` +
      (phase.end === null ? " (running)" : phase.how ? ` (${phase.how})` : "");
    rect.appendChild(element("title", {}, label));
    svg.appendChild(rect);
    const item = document.createElement("li");
    item.className = phase.kind;
    item.textContent = label;
    list.appendChild(item);
  }
  let previousSent = "";
  for (const event of events) {
    if (event.Time < start) continue;
    const sent = event.Direction === "sent";
    const line = element("line", {
      class: sent ? "sent" : "received", x1: x(event.Time), x2: x(event.Time),
      y1: sent ? 75 : 110, y2: sent ? 105 : 140, "stroke-width": 1.5,
    });
    line.appendChild(element("title", {}, `${((event.Time - origin) / 1e6).toFixed(3)} s ${sent ? "sent" : "reply to " + previousSent} ${event.Text}`));
    svg.appendChild(line);
    if (sent) previousSent = event.Text;
  }
}

// With several focusers on the server, a choice of which this page controls.
async function offerDevices() {
  $("setupLink").href = `/setup/v1/focuser/${deviceNumber}/setup`;
  try {
    const devices = (await (await fetch("/management/v1/configureddevices", { cache: "no-store" })).json()).Value;
    if (!Array.isArray(devices) || devices.length < 2) return;
    const choice = $("deviceChoice");
    for (const device of devices) {
      const option = document.createElement("option");
      option.value = String(device.DeviceNumber);
      option.textContent = `${device.DeviceName} (device ${device.DeviceNumber})`;
      option.selected = device.DeviceNumber === deviceNumber;
      choice.appendChild(option);
    }
    choice.hidden = false;
    choice.addEventListener("change", () => { location.search = `?device=${choice.value}`; });
  } catch (error) {
    // The page still controls its device; the choice is only missing.
  }
}

offerDevices();
refresh();
pollTrace();
setInterval(refresh, 300);
window.addEventListener("resize", draw);
