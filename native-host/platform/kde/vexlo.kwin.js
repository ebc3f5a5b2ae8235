// SPDX-License-Identifier: MIT
// Vexlo's part inside KWin (Plasma 6): one copy per Vexlo process, loaded
// by that process over D-Bus and unloaded when it ends. It tells the process
// which window is active and where it stands, and places the process's
// panels (the switcher strip and the toast) where the process asks, above
// every window, outside the taskbar and without the keyboard focus.
// It handles no keys: the shortcuts go through KGlobalAccel, so nothing
// here can swallow a key, whatever becomes of the process.
//
// The process writes its bus address and id in place of the two markers
// below before it loads this file.
const vexlo = {
    service: "@VEXLO_SERVICE@",
    pid: @VEXLO_PID@,
    path: "/com/vexlo/KWinScript",
    iface: "com.vexlo.KWinScript",
};

function tell(method, data, answer) {
    if (answer)
        callDBus(vexlo.service, vexlo.path, vexlo.iface, method, JSON.stringify(data), answer);
    else
        callDBus(vexlo.service, vexlo.path, vexlo.iface, method, JSON.stringify(data));
}

function describe(window) {
    const frame = window.frameGeometry;
    return {
        id: String(window.internalId),
        pid: window.pid,
        class: window.resourceClass,
        caption: window.caption,
        x: frame.x,
        y: frame.y,
        width: frame.width,
        height: frame.height,
    };
}

function isPanel(window) {
    return window && window.pid === vexlo.pid && /^Vexlo (switcher|toast)$/.test(window.caption);
}

// The last active window that is not one of our panels (our key surface
// during a switch, or someone else's window), and the last one of another
// process. A panel that took the focus on mapping gives it back: to nobody
// while our key surface stands (it takes the keyboard back itself), else to
// that other window. A key surface that goes away under a panel (its process
// stopped answering and lost its connection) does the same.
let front = null;
let other = null;

function handBack() {
    if (front && !front.deleted && front.pid === vexlo.pid)
        return;
    if (other && !other.deleted)
        workspace.activeWindow = other;
}

function frontMoved() {
    if (front)
        tell("front", describe(front));
}

function activated(window) {
    if (isPanel(window)) {
        handBack();
        return;
    }
    if (front)
        front.frameGeometryChanged.disconnect(frontMoved);
    front = window;
    if (window) {
        if (window.pid !== vexlo.pid)
            other = window;
        window.frameGeometryChanged.connect(frontMoved);
        tell("front", describe(window));
    } else {
        tell("front", {});
    }
}

function removed(window) {
    if (window === other)
        other = null;
    if (window !== front)
        return;
    front.frameGeometryChanged.disconnect(frontMoved);
    front = null;
    if (isPanel(workspace.activeWindow))
        handBack();
}

function added(window) {
    if (!isPanel(window))
        return;
    window.keepAbove = true;
    window.skipTaskbar = true;
    window.skipPager = true;
    window.skipSwitcher = true;
    if (window.active)
        handBack();
    tell("panelMapped", describe(window), function (answer) {
        const place = JSON.parse(answer || "null");
        if (window.deleted)
            return;
        if (place && place.width > 0 && place.height > 0)
            window.frameGeometry = {x: place.x, y: place.y, width: place.width, height: place.height};
        tell("panelPlaced", describe(window));
    });
}

workspace.windowActivated.connect(activated);
workspace.windowAdded.connect(added);
workspace.windowRemoved.connect(removed);
activated(workspace.activeWindow);
