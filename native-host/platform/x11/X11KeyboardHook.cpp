// SPDX-License-Identifier: MIT
#include "X11KeyboardHook.h"
#include "X11FrontWindow.h"
#include "XcbReply.h"

#include "platform/KeyCodes.h"
#include "platform/system/BrowserIdentity.h"
#include "platform/system/ProcessTree.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QStringList>

#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>

namespace vexlo {

namespace {

// Catches chosen shortcuts and follows the modifier keys of an X11 session over a separate xcb
// connection, read when a QSocketNotifier fires. connectDisplay checks the server first, then
// loads the keyboard map, the held keys and the front application. Grabbing depends on that map,
// which decides which keys exist. Events run from processEvents through handle to the handler,
// whose verdict swallows or replays a grabbed press. A callback may close the connection, so the
// event loop tests m_connection again before each event.
constexpr std::uint32_t kNumLockKeysym = 0xff7f;

// A 32-bit property of one item, or nothing.
std::optional<std::uint32_t> cardinalProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type)
{
    const auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // A property of another type comes back with its real type and no value, and an empty one has
    // length 0. Both must be ruled out before four bytes are read.
    if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
}

} // namespace

X11KeyboardHook::X11KeyboardHook(const ProcessTree &processes, Log log)
    : m_processes(processes)
    , m_log(std::move(log))
{
}

X11KeyboardHook::~X11KeyboardHook()
{
    // There is no explicit ungrab here: the server drops a client's grabs when its connection
    // closes.
    disconnectDisplay();
}

bool X11KeyboardHook::start(Handler handler, std::function<void()> lost)
{
    // A second start leaves the running hook as it is; the handler and callback passed with it are
    // not stored.
    if (m_connection)
        return true;
    if (!connectDisplay())
        return false;
    // Storing the handler after connecting is early enough: connectDisplay only queues event
    // processing, which runs once control is back in the event loop.
    m_handler = std::move(handler);
    m_lost = std::move(lost);
    return true;
}

bool X11KeyboardHook::connectDisplay()
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even on failure, and that object still has to be
    // released with xcb_disconnect.
    if (const int error = xcb_connection_has_error(c)) {
        m_log(QStringLiteral("Keyboard hook: cannot connect to the X display (xcb error %1)").arg(error));
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        m_log(QStringLiteral("Keyboard hook: the X display has no screen %1").arg(screenNumber));
        xcb_disconnect(c);
        return false;
    }
    const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(c, &xcb_input_id);
    const Reply<xcb_input_xi_query_version_reply_t> version(
        xinput && xinput->present ? xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr)
                                  : nullptr);
    // The server may answer with less than the 2.2 asked for: 2.1 passes, 2.0 does not. An absent
    // extension leaves `version` null and ends here too.
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) {
        m_log(QStringLiteral("Keyboard hook: the X server lacks XInput 2.1, so modifier keys cannot be followed"));
        xcb_disconnect(c);
        return false;
    }

    // Members are set only once every check has passed, so a non-null m_connection means a usable
    // display. The failures above have just the local connection to close.
    m_connection = c;
    m_root = screens.data->root;
    m_xinputOpcode = xinput->major_opcode;
    m_activeWindowAtom = internAtom(c, "_NET_ACTIVE_WINDOW");
    m_pidAtom = internAtom(c, "_NET_WM_PID");

    // Raw events come from the physical (slave) devices, XTEST's included;
    // a selection for the master devices alone receives none of them.
    struct {
        // The request expects the mask bits directly after the head, whose 1 is their length in
        // 32-bit words.
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    xcb_input_xi_select_events(c, m_root, 1, &mask.head);
    const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Property events are selected before refreshFront reads the active window, so that a change
    // right after the read is still announced.
    xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &rootEvents);

    // The modifier table has to be filled before the held keys are turned into flags below.
    readKeyboardMap();
    // Modifiers already held when the hook starts.
    const Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    m_down.fill(false);
    m_flags = 0;
    if (keymap) {
        for (int keycode = 0; keycode < 256; ++keycode) {
            // The reply is a bit vector with eight keycodes to a byte: keycode 50 is bit 2 of byte
            // 6.
            m_down[keycode] = keymap->keys[keycode / 8] & (1 << (keycode % 8));
            if (m_down[keycode])
                m_flags |= m_modifierFlag[keycode];
        }
    }
    refreshFront();

    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { processEvents(); });
    // Replies waited for above may have brought events along.
    QMetaObject::invokeMethod(m_notifier.get(), [this] { processEvents(); }, Qt::QueuedConnection);
    return true;
}

void X11KeyboardHook::readKeyboardMap()
{
    xcb_connection_t *c = m_connection;
    const xcb_setup_t *setup = xcb_get_setup(c);
    m_minKeycode = setup->min_keycode;
    m_maxKeycode = setup->max_keycode;
    // The tables are cleared before the requests, so a failed reply leaves a keyboard without
    // keys, and applyGrabs then skips every shortcut instead of using an outdated map.
    m_keyExists.fill(false);
    m_modifierFlag.fill(0);
    m_numLockMask = 0;

    // Keycodes run from 8 to 255 at most, so the count is at most 248 and fits the request's 8-bit
    // field.
    const int count = m_maxKeycode - m_minKeycode + 1;
    const Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, m_minKeycode, std::uint8_t(count)), nullptr));
    const Reply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map || !modifiers)
        return;
    const int perKeycode = map->keysyms_per_keycode;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
    const auto hasKeysym = [&](int keycode, xcb_keysym_t wanted) {
        for (int i = 0; i < perKeycode; ++i) {
            // The table has one row of perKeycode entries for each keycode, starting at the
            // lowest. With a minimum of 8 and 7 entries per row, keycode 10 starts at index 14.
            const xcb_keysym_t keysym = keysyms[(keycode - m_minKeycode) * perKeycode + i];
            // A wanted keysym of 0 asks whether the key has any keysym at all.
            if (wanted ? keysym == wanted : keysym != 0)
                return true;
        }
        return false;
    };
    for (int keycode = m_minKeycode; keycode <= m_maxKeycode; ++keycode)
        m_keyExists[keycode] = hasKeysym(keycode, 0);

    const int perModifier = modifiers->keycodes_per_modifier;
    const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            // Unused slots of a modifier's row are filled with 0, which is no keycode.
            if (keycode == 0)
                continue;
            // The flags are merged because one keycode may be listed under several modifiers.
            m_modifierFlag[keycode] |= flagsFromXModifiers(std::uint16_t(1 << modifier));
            // The range test keeps hasKeysym inside its table. NumLock has no fixed modifier bit,
            // so it is looked up through its keysym; describe uses the result to name it.
            if (keycode >= m_minKeycode && keycode <= m_maxKeycode && hasKeysym(keycode, kNumLockKeysym))
                m_numLockMask = std::uint16_t(1 << modifier);
        }
    }
}

int X11KeyboardHook::grab(const std::vector<KeyCombination> &combinations)
{
    // The list is kept so that a keyboard map change can grab it again. start does not apply it,
    // so a list given before the connection exists takes effect only with another grab call.
    m_wanted = combinations;
    if (!m_connection)
        return 0;
    const int granted = applyGrabs();
    // Waiting for the grab results may have moved events into xcb's own queue, where the socket
    // notifier does not see them.
    QMetaObject::invokeMethod(m_notifier.get(), [this] { processEvents(); }, Qt::QueuedConnection);
    return granted;
}

// Returns the number of single X grabs granted, not of shortcuts: with four ignored modifiers, one
// shortcut accounts for up to 16.
int X11KeyboardHook::applyGrabs()
{
    releaseGrabs();
    // A shortcut matches whatever the modifiers without a flag are doing
    // (CapsLock, NumLock, Mod3, AltGr on Mod5), and a grab names its
    // modifiers exactly: one grab for each combination of them.
    const auto ignored = std::uint16_t(0xff & ~xModifiersFromFlags(shiftFlag | controlFlag | optionFlag | commandFlag));
    std::vector<std::uint16_t> locks;
    // Subtracting 1 and masking steps through every subset in falling order. With CapsLock, Mod2,
    // Mod3 and Mod5 ignored, the mask is 0xB2 and the steps are 0xB2, 0xB0, 0xA2 and so on. The
    // empty subset is needed too, hence the test after the push.
    for (std::uint16_t subset = ignored;; subset = std::uint16_t((subset - 1) & ignored)) {
        locks.push_back(subset);
        if (subset == 0)
            break;
    }
    struct Pending {
        xcb_void_cookie_t cookie;
        Grab grab;
    };
    std::vector<Pending> pending;
    for (const KeyCombination &combination : m_wanted) {
        const auto keycode = xKeycodeFromVirtualKey(combination.keyCode);
        // A key without any keysym is treated as absent from this keyboard, even if its keycode
        // can be computed.
        if (!keycode || !m_keyExists[*keycode]) {
            m_log(QStringLiteral("Keyboard hook: the keyboard has no key for key code %1, its shortcut is not grabbed")
                      .arg(combination.keyCode));
            continue;
        }
        const std::uint16_t modifiers = xModifiersFromFlags(combination.modifiers);
        for (const std::uint16_t lock : locks) {
            const Grab grab{*keycode, std::uint16_t(modifiers | lock)};
            // The pointer keeps running while the keyboard freezes at the press, until
            // xcb_allow_events answers it. All requests are sent off before the first result is
            // awaited, which avoids a round trip for each grab.
            pending.push_back({xcb_grab_key_checked(m_connection, 0, m_root, grab.modifiers, grab.keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC),
                               grab});
        }
    }
    for (const Pending &p : pending) {
        const Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, p.cookie));
        // No error means the grab was granted. Only granted ones are recorded, so releaseGrabs
        // undoes exactly what this connection holds.
        if (!error) {
            m_grabs.push_back(p.grab);
        } else if (error->error_code == XCB_ACCESS) {
            m_log(QStringLiteral("Keyboard hook: %1 is already grabbed by another program; that combination stays with it")
                      .arg(describe(p.grab.keycode, p.grab.modifiers)));
        } else {
            m_log(QStringLiteral("Keyboard hook: grabbing %1 failed with X error %2")
                      .arg(describe(p.grab.keycode, p.grab.modifiers))
                      .arg(error->error_code));
        }
    }
    return int(m_grabs.size());
}

void X11KeyboardHook::releaseGrabs()
{
    for (const Grab &grab : m_grabs)
        xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers);
    m_grabs.clear();
}

QString X11KeyboardHook::describe(std::uint8_t keycode, std::uint16_t modifiers) const
{
    QStringList names;
    if (modifiers & XCB_MOD_MASK_CONTROL)
        names << QStringLiteral("Control");
    if (modifiers & XCB_MOD_MASK_1)
        names << QStringLiteral("Alt");
    if (modifiers & XCB_MOD_MASK_SHIFT)
        names << QStringLiteral("Shift");
    if (modifiers & XCB_MOD_MASK_4)
        names << QStringLiteral("Super");
    if (modifiers & XCB_MOD_MASK_LOCK)
        names << QStringLiteral("CapsLock");
    for (const auto &[mask, name] : {std::pair{XCB_MOD_MASK_2, "Mod2"}, {XCB_MOD_MASK_3, "Mod3"}, {XCB_MOD_MASK_5, "Mod5"}}) {
        // Mod2 is shown as NumLock if the current map puts that key there; otherwise it keeps its
        // plain name.
        if (modifiers & mask)
            names << (mask == m_numLockMask ? QStringLiteral("NumLock") : QString::fromLatin1(name));
    }
    const auto virtualKey = virtualKeyFromX(keycode);
    names << (virtualKey ? QStringLiteral("key code %1 (X keycode %2)").arg(*virtualKey).arg(keycode)
                         : QStringLiteral("X keycode %1").arg(keycode));
    return names.join(QLatin1Char('+'));
}

void X11KeyboardHook::stop()
{
    if (!m_connection)
        return;
    // Needs the connection, so it comes before disconnectDisplay, which also empties the list of
    // grabs.
    releaseGrabs();
    // A round trip: once answered, the server has processed the ungrabs.
    const Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    disconnectDisplay();
}

void X11KeyboardHook::disconnectDisplay()
{
    if (m_notifier) {
        // The notifier is switched off before the connection closes its descriptor, since its
        // deletion may wait until the event loop runs again.
        m_notifier->setEnabled(false);
        // Possibly inside the notifier's own signal.
        m_notifier.release()->deleteLater();
    }
    if (m_connection)
        xcb_disconnect(m_connection);
    // The null pointer also ends the loop in processEvents when the hook is stopped from inside a
    // callback. m_wanted is left alone.
    m_connection = nullptr;
    m_grabs.clear();
    m_front.reset();
    m_handler = {};
}

void X11KeyboardHook::refreshFront()
{
    // Cleared first, so that a window without a process id or a known application leaves no front
    // application rather than the previous one.
    m_front.reset();
    const auto window = frontWindow(m_connection, m_root, m_activeWindowAtom, &m_frontPublished);
    if (!window)
        return;
    const auto pid = cardinalProperty(m_connection, *window, m_pidAtom, XCB_ATOM_CARDINAL);
    if (!pid)
        return;
    if (const auto application = applicationOfProcess(m_processes, pid_t(*pid)))
        m_front = application->bundleId;
}

void X11KeyboardHook::processEvents()
{
    // Handling an event can run a callback that stops the hook, so the connection is tested before
    // each poll.
    while (m_connection) {
        xcb_generic_event_t *event = xcb_poll_for_event(m_connection);
        if (!event)
            break;
        handle(event);
        std::free(event);
    }
    // Polling returns null both for an empty queue and for a broken connection; this tells them
    // apart.
    if (m_connection && xcb_connection_has_error(m_connection))
        connectionLost();
}

void X11KeyboardHook::handle(xcb_generic_event_t *event)
{
    // The top bit marks events sent by another client and is masked off to get the type. Errors of
    // unchecked requests arrive as type 0 and fall to the default case.
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS: {
        const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
        // Without a window manager no event tells of a new focus: it is read
        // at the press that needs it (a few round trips, shortcuts only).
        if (!m_frontPublished)
            refreshFront();
        const KeyboardEvent key{KeyboardEvent::Kind::KeyDown, virtualKeyFromX(press->detail), flagsFromXModifiers(press->state)};
        KeyVerdict verdict = m_handler ? m_handler(key) : KeyVerdict{};
        // The keyboard is frozen until this answer: nothing may come before it.
        xcb_allow_events(m_connection, verdict.swallow ? XCB_ALLOW_ASYNC_KEYBOARD : XCB_ALLOW_REPLAY_KEYBOARD,
                         press->time);
        // A swallowed press leaves the keyboard grabbed by us until its key
        // comes up, and whatever is typed meanwhile would come here instead
        // of to the focused window: let go of it at once. The passive grab
        // stays and catches the next press.
        if (verdict.swallow)
            xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        // Requests wait in xcb's buffer until flushed, and the keyboard would stay frozen as long.
        xcb_flush(m_connection);
        // Runs after the answer is sent, so lengthy work does not hold up the keyboard. It may
        // also stop the hook: nothing after it here uses the connection.
        if (verdict.then)
            verdict.then();
        return;
    }
    case XCB_GE_GENERIC: {
        const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
        // Extensions share this generic event type and are told apart by their major opcode.
        if (generic->extension != m_xinputOpcode)
            return;
        if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
            // Raw presses and releases have the same layout, so one struct serves for both.
            const auto *raw = reinterpret_cast<const xcb_input_raw_key_press_event_t *>(event);
            rawKey(std::uint8_t(raw->detail), generic->event_type == XCB_INPUT_RAW_KEY_PRESS);
        }
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (property->window == m_root && property->atom == m_activeWindowAtom)
            refreshFront();
        return;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto *mapping = reinterpret_cast<const xcb_mapping_notify_event_t *>(event);
        // A change of the pointer's button mapping does not affect keys or grabs.
        if (mapping->request == XCB_MAPPING_POINTER)
            return;
        // The map is read again before grabbing, because applyGrabs skips keys according to
        // m_keyExists.
        readKeyboardMap();
        m_log(QStringLiteral("Keyboard hook: keyboard map changed, grabbing the shortcuts again"));
        applyGrabs();
        return;
    }
    default:
        return;
    }
}

void X11KeyboardHook::rawKey(std::uint8_t keycode, bool down)
{
    const std::uint64_t bit = m_modifierFlag[keycode];
    // Ordinary keys end here: neither recorded in m_down nor reported to the handler.
    if (!bit)
        return;
    m_down[keycode] = down;
    std::uint64_t flags = 0;
    // The flags are rebuilt from all held keys instead of switching one bit. With both Shift keys
    // down, releasing one leaves the flag set by the other, and the handler is not called.
    for (int k = m_minKeycode; k <= m_maxKeycode; ++k) {
        if (m_down[k])
            flags |= m_modifierFlag[k];
    }
    if (flags == m_flags)
        return;
    m_flags = flags;
    if (!m_handler)
        return;
    KeyVerdict verdict = m_handler({KeyboardEvent::Kind::FlagsChanged, std::nullopt, flags});
    if (verdict.then)
        verdict.then();
}

void X11KeyboardHook::connectionLost()
{
    // The error code has to be read before disconnectDisplay frees the connection.
    m_log(QStringLiteral("Keyboard hook: lost the connection to the X display (xcb error %1)")
              .arg(xcb_connection_has_error(m_connection)));
    // The callback is moved out and called last, when the hook is fully disconnected, so it can
    // call start again without its new state being cleared afterwards.
    auto lost = std::move(m_lost);
    disconnectDisplay();
    if (lost)
        lost();
}

} // namespace vexlo
