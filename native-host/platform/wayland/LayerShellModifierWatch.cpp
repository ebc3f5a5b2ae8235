// SPDX-License-Identifier: MIT
#include "ModifierWatch.h"

#include "platform/KeyCodes.h"
#include "platform/Scheduler.h"
#include "platform/system/Watchdog.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

namespace vexlo {

namespace {

// Follows which modifier keys are held by taking the keyboard with an invisible layer surface, on
// a Wayland connection of its own. watch() connects again if needed, puts up the surface and
// starts a heartbeat to the watchdog. The compositor's events then run through dispatch() into the
// static handlers, which update the xkb state and pass the flags to flagsNow(). Once none of the
// watched modifiers is held, or the keyboard cannot be had, flagsNow() stops the watch and
// reports. The factory connects once beforehand to find out whether the compositor has what this
// needs.
constexpr std::uint32_t kOverlayLayer = 3;
constexpr std::uint32_t kExclusiveKeyboard = 1;
// How often one switch takes the keyboard back from a window that took it.
constexpr int kRetakes = 3;
// While we hold the keyboard, the main thread tells the watchdog it is alive
// this often; when it has not for the deadline, the watchdog cuts our
// connection and the compositor gives the keyboard back, whatever became of
// the main thread (hung, or the whole process stopped).
constexpr double kHeartbeat = 0.1;
// Six heartbeats long, so that a single late one does not cost us the connection.
constexpr double kAnswerDeadline = 0.6;

// The listeners get the object's raw address, so it must stay where it is while the connection
// exists.
class LayerShellModifierWatch final : public ModifierWatch {
public:
    LayerShellModifierWatch(Scheduler &scheduler, FlagsChanged report, std::function<void(const QString &)> log,
                            std::shared_ptr<Watchdog> watchdog)
        : m_scheduler(scheduler)
        , m_report(std::move(report))
        , m_log(std::move(log))
        , m_watchdog(std::move(watchdog))
    {
    }

    ~LayerShellModifierWatch() override
    {
        // Before disconnect(), so that the watchdog is disarmed while the connection it watches
        // still exists.
        stopHeartbeat();
        disconnect();
    }

    // Takes down whatever connect() got done, also when it stopped halfway, and leaves the members
    // null so that connect() can start over. The surface goes before the globals, and the display
    // last, since the destroy requests go through it.
    void disconnect()
    {
        // From inside its own signal, when the connection broke.
        if (m_notifier) {
            // Deleting a notifier while it emits would pull it away under its own signal, so the
            // event loop deletes it later.
            m_notifier->setEnabled(false);
            m_notifier.release()->deleteLater();
        }
        destroySurface();
        if (m_buffer)
            wl_buffer_destroy(m_buffer);
        if (m_keyboard)
            wl_keyboard_destroy(m_keyboard);
        if (m_layerShell)
            zwlr_layer_shell_v1_destroy(m_layerShell);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_shm)
            wl_shm_destroy(m_shm);
        if (m_compositor)
            wl_compositor_destroy(m_compositor);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
        xkb_state_unref(m_xkbState);
        xkb_keymap_unref(m_keymap);
        xkb_context_unref(m_xkb);
        m_buffer = nullptr;
        m_keyboard = nullptr;
        m_layerShell = nullptr;
        m_seat = nullptr;
        m_shm = nullptr;
        m_compositor = nullptr;
        m_registry = nullptr;
        m_display = nullptr;
        m_xkbState = nullptr;
        m_keymap = nullptr;
        m_xkb = nullptr;
    }

    // Used by the factory and again by watch() after a loss. False when the compositor cannot be
    // reached, lacks one of the four globals we need, or the buffer cannot be made.
    bool connect()
    {
        m_display = wl_display_connect(nullptr);
        if (!m_display)
            return false;
        m_registry = wl_display_get_registry(m_display);
        // Static because libwayland keeps the pointer to a listener, not a copy of it.
        static const wl_registry_listener registryListener{
            [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
                static_cast<LayerShellModifierWatch *>(data)->global(registry, name, interface, version);
            },
            [](void *, wl_registry *, uint32_t) {}};
        wl_registry_add_listener(m_registry, &registryListener, this);
        wl_display_roundtrip(m_display);
        if (!m_compositor || !m_shm || !m_seat || !m_layerShell)
            return false;
        m_xkb = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        // The seat's capabilities, then the keyboard's keymap. A seat may
        // have no keyboard yet (one plugged in later is taken then).
        wl_display_roundtrip(m_display);
        // The keyboard is only asked for while the first round trip delivers the capabilities, so
        // its keymap needs this second one.
        wl_display_roundtrip(m_display);
        if (!makeBuffer())
            return false;
        m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { dispatch(); });
        return true;
    }

    void watch(std::uint64_t watched) override
    {
        m_watched = watched;
        m_hadKeyboard = false;
        m_retakes = 0;
        // Started before anything that can fail: if connecting does, this timer still reports 0
        // and ends the watch.
        awaitKeyboard();
        // A connection that broke (or that the watchdog cut) is made anew.
        if (!m_display || wl_display_get_error(m_display) != 0) {
            // Also removes the surface of the dead connection, so that a new one is created below.
            disconnect();
            if (!connect()) {
                m_log(QStringLiteral("Keyboard watch: no connection to the compositor"));
                return; // the deadline ends the switch
            }
        }
        if (!m_surface)
            createSurface();
        startHeartbeat();
    }

    // Needs a live display, since the watchdog is given its descriptor. Does nothing without a
    // watchdog, or when a heartbeat already runs because watch() was called again.
    void startHeartbeat()
    {
        if (!m_watchdog || m_heartbeat)
            return;
        m_watchdog->arm(wl_display_get_fd(m_display), kAnswerDeadline);
        m_heartbeat = m_scheduler.every(kHeartbeat, [this] { m_watchdog->keepAlive(); });
    }

    // `m_heartbeat` is set only after arming, so disarm() is reached only when there is something
    // to disarm.
    void stopHeartbeat()
    {
        if (!m_heartbeat)
            return;
        m_heartbeat->cancel();
        m_heartbeat.reset();
        m_watchdog->disarm();
    }

    void createSurface()
    {
        m_surface = wl_compositor_create_surface(m_compositor);
        // No output is named (null), which leaves the choice to the compositor.
        m_layerSurface = zwlr_layer_shell_v1_get_layer_surface(m_layerShell, m_surface, nullptr, kOverlayLayer,
                                                               "vexlo-keys");
        static const zwlr_layer_surface_v1_listener layerListener{
            [](void *data, zwlr_layer_surface_v1 *surface, uint32_t serial, uint32_t, uint32_t) {
                auto *self = static_cast<LayerShellModifierWatch *>(data);
                // The protocol wants the configure acknowledged before the commit that answers it,
                // and allows no buffer on the surface before the first configure. That is why the
                // pixel is attached here and not in createSurface().
                zwlr_layer_surface_v1_ack_configure(surface, serial);
                if (self->m_surface) {
                    wl_surface_attach(self->m_surface, self->m_buffer, 0, 0);
                    wl_surface_commit(self->m_surface);
                }
            },
            [](void *data, zwlr_layer_surface_v1 *) {
                // The compositor closed the surface. We could no longer see the keys being
                // released, so the watch ends as if they had been.
                auto *self = static_cast<LayerShellModifierWatch *>(data);
                self->destroySurface();
                self->flagsNow(0);
            }};
        zwlr_layer_surface_v1_add_listener(m_layerSurface, &layerListener, this);
        zwlr_layer_surface_v1_set_size(m_layerSurface, 1, 1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(m_layerSurface, kExclusiveKeyboard);
        // This first commit carries no buffer; it asks the compositor for the configure event
        // handled above.
        wl_surface_commit(m_surface);
        wl_display_flush(m_display);
    }

    // Safe to call again when already stopped. The connection stays open for the next watch().
    void stopWatching() override
    {
        m_watched = 0;
        m_hadKeyboard = false;
        if (m_timer)
            m_timer->cancel();
        m_timer.reset();
        stopHeartbeat();
        destroySurface();
        // Sends the destruction now, so that the keyboard is given back at once and not with the
        // next event.
        if (m_display)
            wl_display_flush(m_display);
    }

    bool watching() const override { return m_watched != 0; }

private:
    // Starts the wait for the keyboard afresh. If the surface has not been given it within
    // `keyboardTimeout`, the watch ends with flags 0. If it has, the timer does nothing, since the
    // release will be seen.
    void awaitKeyboard()
    {
        if (m_timer)
            m_timer->cancel();
        m_timer = m_scheduler.after(keyboardTimeout, [this] {
            m_timer.reset();
            if (watching() && !m_hadKeyboard)
                flagsNow(0);
        });
    }

    // Binds the first global of each kind and ignores further ones, a second seat for instance.
    void global(wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !m_compositor) {
            m_compositor = static_cast<wl_compositor *>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !m_shm) {
            m_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !m_layerShell) {
            m_layerShell = static_cast<zwlr_layer_shell_v1 *>(
                wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
        } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !m_seat) {
            // Version 4 at most, because `keyboardListener` handles the events up to there
            // (repeat_info is the last), and never more than the compositor announced.
            m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4u)));
            static const wl_seat_listener seatListener{
                [](void *data, wl_seat *seat, uint32_t capabilities) {
                    auto *self = static_cast<LayerShellModifierWatch *>(data);
                    // Capabilities can be announced again; without the second condition each time
                    // would make another keyboard.
                    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->m_keyboard) {
                        self->m_keyboard = wl_seat_get_keyboard(seat);
                        wl_keyboard_add_listener(self->m_keyboard, &keyboardListener, self);
                    }
                },
                [](void *, wl_seat *, const char *) {}};
            wl_seat_add_listener(m_seat, &seatListener, this);
        }
    }

    bool makeBuffer()
    {
        // One transparent pixel: the surface is there to hold the keyboard.
        const int fd = memfd_create("vexlo-keys", MFD_CLOEXEC);
        // One pixel of four bytes. A new memfd grown by ftruncate() reads as zeros, which is alpha
        // 0 in ARGB.
        if (fd < 0 || ftruncate(fd, 4) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        wl_shm_pool *pool = wl_shm_create_pool(m_shm, fd, 4);
        m_buffer = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
        // The buffer keeps the memory alive by itself, so neither the pool nor our descriptor is
        // needed any longer.
        wl_shm_pool_destroy(pool);
        ::close(fd);
        return m_buffer != nullptr;
    }

    // The layer surface goes before the wl_surface it gives a role to. With both null this does
    // nothing, so it can be called at any time.
    void destroySurface()
    {
        if (m_layerSurface)
            zwlr_layer_surface_v1_destroy(m_layerSurface);
        if (m_surface)
            wl_surface_destroy(m_surface);
        m_layerSurface = nullptr;
        m_surface = nullptr;
    }

    void dispatch()
    {
        // Events already queued have to be handled before a read can be prepared. Handlers run
        // from here, and they may destroy or replace the surface.
        while (wl_display_prepare_read(m_display) != 0)
            wl_display_dispatch_pending(m_display);
        wl_display_flush(m_display);
        wl_display_read_events(m_display);
        wl_display_dispatch_pending(m_display);
        wl_display_flush(m_display);
        if (wl_display_get_error(m_display) != 0 && m_notifier->isEnabled()) {
            m_log(QStringLiteral("Keyboard watch: the Wayland connection broke"));
            // A broken socket stays readable, and an enabled notifier would fire without end.
            m_notifier->setEnabled(false);
            // Whatever we held went with it, the keyboard too; the next
            // switch connects again.
            if (watching())
                flagsNow(0);
        }
    }

    std::uint64_t flagsFromState() const
    {
        if (!m_xkbState)
            return 0;
        std::uint64_t flags = 0;
        const auto active = [this](const char *name) {
            // The call gives a negative value for a modifier the keymap does not have; comparing
            // with 0 counts that as not held.
            return xkb_state_mod_name_is_active(m_xkbState, name, XKB_STATE_MODS_EFFECTIVE) > 0;
        };
        if (active(XKB_MOD_NAME_SHIFT))
            flags |= shiftFlag;
        if (active(XKB_MOD_NAME_CTRL))
            flags |= controlFlag;
        if (active(XKB_MOD_NAME_ALT))
            flags |= optionFlag;
        if (active(XKB_MOD_NAME_LOGO))
            flags |= commandFlag;
        return flags;
    }

    // Where every change of the flags ends up. Does nothing when no watch is on, so a late event
    // or timer reports nothing.
    void flagsNow(std::uint64_t flags)
    {
        if (!watching())
            return;
        // With only `optionFlag` watched, option and shift together keep the watch going, while
        // shift alone ends it and is still reported. Stopping comes before the report, so that a
        // callback that calls watch() at once does not have its new watch stopped.
        if ((flags & m_watched) == 0)
            stopWatching();
        m_report(flags);
    }

    static void keymap(void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size)
    {
        auto *self = static_cast<LayerShellModifierWatch *>(data);
        // Refuses an empty keymap and one of 16777216 bytes (16 MiB) or more. The descriptor is
        // closed below in every case.
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size < (16u << 20)) {
            void *text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (text != MAP_FAILED) {
                // strnlen() keeps the parser within the mapping even if the text has no
                // terminating zero.
                xkb_keymap *map = xkb_keymap_new_from_buffer(self->m_xkb, static_cast<const char *>(text),
                                                             strnlen(static_cast<const char *>(text), size),
                                                             XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
                munmap(text, size);
                // If the new keymap does not compile, the old one and its state stay in use. A new
                // state starts with no modifier held, until the next modifiers event fills it.
                if (map) {
                    xkb_state_unref(self->m_xkbState);
                    xkb_keymap_unref(self->m_keymap);
                    self->m_keymap = map;
                    self->m_xkbState = xkb_state_new(map);
                }
            }
        }
        ::close(fd);
    }

    static void enter(void *data, wl_keyboard *, uint32_t, wl_surface *surface, wl_array *)
    {
        auto *self = static_cast<LayerShellModifierWatch *>(data);
        // Only the current surface counts, not one that leave() has already replaced.
        if (surface && surface == self->m_surface)
            self->m_hadKeyboard = true;
        // The modifiers held right now follow in their own event.
    }

    static void leave(void *data, wl_keyboard *, uint32_t, wl_surface *surface)
    {
        auto *self = static_cast<LayerShellModifierWatch *>(data);
        // After a retake the old surface may still get its leave event, with a surface that is
        // null or no longer ours. That must not count as another loss.
        if (!surface || surface != self->m_surface || !self->watching() || !self->m_hadKeyboard)
            return;
        // Taken from us in the middle: KWin hands the keyboard to a window
        // that maps (our own panel, the strip), even past an exclusive layer
        // surface. A new surface takes it back, and the modifiers held then
        // come with it. A keyboard that stays away ends the switch, since we
        // can no longer see the release.
        self->m_hadKeyboard = false;
        self->awaitKeyboard();
        // The first three losses in a watch (counter 0, 1, 2) each bring a new surface. A fourth
        // does not, and unless the keyboard comes back to the present surface, the timer started
        // above ends the watch.
        if (self->m_retakes++ < kRetakes) {
            // The new surface first: while it maps, the old one still stands,
            // so that nothing hands the keyboard elsewhere in between.
            wl_surface *oldSurface = std::exchange(self->m_surface, nullptr);
            // Both members are emptied because createSurface() overwrites them; the old pair lives
            // on only in these locals.
            zwlr_layer_surface_v1 *oldLayer = std::exchange(self->m_layerSurface, nullptr);
            self->createSurface();
            zwlr_layer_surface_v1_destroy(oldLayer);
            wl_surface_destroy(oldSurface);
        }
    }

    // Empty but needed: libwayland aborts the process when an event arrives whose handler is null.
    static void key(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) {}

    static void modifiers(void *data, wl_keyboard *, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                          uint32_t group)
    {
        auto *self = static_cast<LayerShellModifierWatch *>(data);
        // The compositor sends the complete modifier state each time, so it replaces the old one
        // rather than adding to it.
        if (self->m_xkbState)
            xkb_state_update_mask(self->m_xkbState, depressed, latched, locked, 0, 0, group);
        // Without the keyboard the flags say nothing about the keys held, and a 0 would end the
        // watch too soon.
        if (self->m_hadKeyboard)
            self->flagsNow(self->flagsFromState());
    }

    static void repeatInfo(void *, wl_keyboard *, int32_t, int32_t) {}

    static constexpr wl_keyboard_listener keyboardListener{keymap, enter, leave, key, modifiers, repeatInfo};

    Scheduler &m_scheduler;
    FlagsChanged m_report;
    std::function<void(const QString &)> m_log;

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_compositor *m_compositor = nullptr;
    wl_shm *m_shm = nullptr;
    wl_seat *m_seat = nullptr;
    wl_keyboard *m_keyboard = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    wl_buffer *m_buffer = nullptr;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layerSurface = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    xkb_context *m_xkb = nullptr;
    xkb_keymap *m_keymap = nullptr;
    xkb_state *m_xkbState = nullptr;

    // May be null; then there is no heartbeat and nothing cuts the connection.
    std::shared_ptr<Watchdog> m_watchdog;
    JobHandle m_heartbeat;

    // The modifiers whose release ends the watch; 0 means that no watch is on.
    std::uint64_t m_watched = 0;
    // True from the current surface's enter event until its leave event.
    bool m_hadKeyboard = false;
    // Losses of the keyboard counted since watch() began, not over the life of the object.
    int m_retakes = 0;
    JobHandle m_timer;
};

} // namespace

std::unique_ptr<ModifierWatch> createLayerShellModifierWatch(Scheduler &scheduler, ModifierWatch::FlagsChanged report,
                                                             std::function<void(const QString &)> log,
                                                             std::shared_ptr<Watchdog> watchdog)
{
    // `log` is copied here, not moved, because the failure below still needs it.
    auto watch = std::make_unique<LayerShellModifierWatch>(scheduler, std::move(report), log, std::move(watchdog));
    if (!watch->connect()) {
        log(QStringLiteral("Keyboard watch: the compositor offers no layer shell"));
        // Null tells the caller that this way of watching is not to be had; the half-made
        // connection goes with `watch`.
        return nullptr;
    }
    return watch;
}

} // namespace vexlo
