// SPDX-License-Identifier: MIT
#include "FakeCompositor.h"

#include "platform/KeyCodes.h"

#include "wlr-data-control-unstable-v1-server-protocol.h"
#include "wlr-layer-shell-unstable-v1-server-protocol.h"

#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vexlo::test {

// Runs a small Wayland server on its own thread, so that a client can open layer surfaces, gain
// and lose the keyboard and own the clipboard without a real desktop. The constructor sets up the
// socket, keymap and globals and then starts the thread; after that the protocol handlers change
// this shared state as requests arrive. Methods that query or steer the compositor pass a closure
// to run(), which queues it, wakes the loop through an eventfd and blocks until the closure has
// run on that thread. The pipe end that paste() returns can be drained with readAll().
struct FakeCompositor::State {
    wl_display *display = nullptr;
    wl_event_loop *loop = nullptr;
    // An eventfd in the loop's poll set; run() writes to it so that a queued job does not wait for
    // the dispatch timeout.
    int wake = -1;
    std::thread thread;
    // Set by a job and read by the loop, both on the compositor's thread, so it needs no lock.
    bool stop = false;

    // Guards jobs and jobsDone, the two fields that the calling thread and the compositor's thread
    // share while running.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::function<void()>> jobs;
    // A running total that is never reset; run() compares it with its ticket to learn that its job
    // has finished.
    std::uint64_t jobsDone = 0;

    // Touched on the compositor's thread only.
    QByteArray keymap;
    std::uint32_t shiftMask = 0, controlMask = 0, altMask = 0, logoMask = 0;
    // The modifier mask now held, kept even while no surface has focus so that the next enter can
    // report it.
    std::uint32_t depressed = 0;
    std::uint32_t serial = 1;
    std::vector<wl_resource *> keyboards;
    std::vector<wl_resource *> layerSurfaces;
    wl_resource *keyboardFocus = nullptr; // a layer surface's wl_surface, or none: the browser has it
    wl_resource *selection = nullptr;     // the source that owns the clipboard
    std::vector<wl_resource *> sources;
    int clients = 0;
    bool refuseKeyboard = false;
    wl_listener clientCreated{};

    std::uint32_t nextSerial() { return serial++; }

    // Only the depressed mask carries a value; latched, locked and layout group are sent as zero.
    void sendModifiers(wl_resource *keyboard)
    {
        wl_keyboard_send_modifiers(keyboard, nextSerial(), depressed, 0, 0, 0);
    }

    // Moves the keyboard to a surface, or away from all of them with null. Wayland sends focus
    // events per keyboard object, so both loops pick out the keyboards that belong to the client
    // owning the surface.
    void focus(wl_resource *surface)
    {
        // A client commits many times while it has focus; without this check each commit would
        // send another leave and enter.
        if (keyboardFocus == surface)
            return;
        // Stays empty: the enter event reports no keys as already pressed.
        wl_array keys;
        wl_array_init(&keys);
        for (wl_resource *keyboard : keyboards) {
            if (keyboardFocus && wl_resource_get_client(keyboard) == wl_resource_get_client(keyboardFocus))
                wl_keyboard_send_leave(keyboard, nextSerial(), keyboardFocus);
        }
        // Changed only after the leave events, which still have to name the old surface.
        keyboardFocus = surface;
        for (wl_resource *keyboard : keyboards) {
            if (surface && wl_resource_get_client(keyboard) == wl_resource_get_client(surface)) {
                wl_keyboard_send_enter(keyboard, nextSerial(), surface, &keys);
                // The protocol wants modifiers after enter, and this is how a client learns of
                // modifiers that were pressed before it had focus.
                sendModifiers(keyboard);
            }
        }
        wl_array_release(&keys);
    }
};

namespace {

using State = FakeCompositor::State;

// Valid only for resources whose user data is the State itself, such as the bound globals,
// keyboards and data devices. Surfaces, layer surfaces and sources carry their own structs, and
// regions, pools and buffers carry null.
State *stateOf(wl_resource *resource)
{
    return static_cast<State *>(wl_resource_get_user_data(resource));
}

// Destroying the resource also runs its destroy callback, if it was given one, and that is where
// the attached struct is freed.
void destroyResource(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

// Fills the slots of requests that need no reaction. libwayland calls through the table by request
// number, so each slot needs a function with the matching argument types, and an empty slot would
// crash when its request arrived.
template<typename... Args>
void ignore(wl_client *, wl_resource *, Args...)
{
}

// keyboard_interactivity: the surface takes the keyboard while it shows.
constexpr std::uint32_t kExclusive = 1;

// What a layer surface is: its wl_surface, whether it asked for the
// keyboard, whether it acknowledged its configure and shows.
struct LayerSurface {
    State *state;
    wl_resource *resource;
    // Becomes null when the wl_surface is destroyed before the layer surface.
    wl_resource *surface;
    std::uint32_t keyboard = 0;
    // Set once the configure has been sent, so that it goes out only on the first commit.
    bool configured = false;
    bool acked = false;
    wl_listener surfaceGone{};
};

// A wl_surface's state: a buffer attached, and the layer surface on it.
struct Surface {
    State *state;
    bool buffer = false;
    // Cleared by layerSurfaceDestroyed(), so a later commit does not follow a dangling pointer.
    LayerSurface *layer = nullptr;
};

// Walks a layer surface through its handshake. The first commit is answered with a configure, the
// client acknowledges it and attaches a buffer, and the next commit can then take the keyboard. A
// commit that comes before the acknowledgement or without a buffer changes nothing.
void surfaceCommit(wl_client *, wl_resource *resource)
{
    auto *surface = static_cast<Surface *>(wl_resource_get_user_data(resource));
    LayerSurface *layer = surface->layer;
    if (!layer)
        return;
    if (!layer->configured) {
        layer->configured = true;
        zwlr_layer_surface_v1_send_configure(layer->resource, surface->state->nextSerial(), 1, 1);
        return;
    }
    // refuseKeyboard is read only here, so setting it does not take the keyboard from a surface
    // that already has it.
    if (layer->acked && surface->buffer && layer->keyboard == kExclusive && !surface->state->refuseKeyboard)
        surface->state->focus(resource);
}

// Only the presence of a buffer matters, as nothing is drawn; attaching null clears the flag.
void surfaceAttach(wl_client *, wl_resource *resource, wl_resource *buffer, int32_t, int32_t)
{
    static_cast<Surface *>(wl_resource_get_user_data(resource))->buffer = buffer != nullptr;
}

// The entries must stay in the order of the protocol's requests, because libwayland finds a
// handler by its position.
const struct wl_surface_interface kSurface = {
    destroyResource, surfaceAttach, ignore<int32_t, int32_t, int32_t, int32_t>, ignore<uint32_t>,
    ignore<wl_resource *>, ignore<wl_resource *>, surfaceCommit, ignore<int32_t>, ignore<int32_t>,
    ignore<int32_t, int32_t, int32_t, int32_t>, ignore<int32_t, int32_t>,
};

// The surface and its layer surface may go in either order, so each destroy callback clears the
// other's pointer to it.
void surfaceDestroyed(wl_resource *resource)
{
    auto *surface = static_cast<Surface *>(wl_resource_get_user_data(resource));
    // Focus is dropped without a leave event, since the surface that event would name is going
    // away.
    if (surface->state->keyboardFocus == resource)
        surface->state->keyboardFocus = nullptr;
    if (surface->layer)
        surface->layer->surface = nullptr;
    delete surface;
}

const struct wl_region_interface kRegion = {destroyResource, ignore<int32_t, int32_t, int32_t, int32_t>,
                                            ignore<int32_t, int32_t, int32_t, int32_t>};

// The Surface allocated here belongs to the resource and is freed in surfaceDestroyed().
void createSurface(wl_client *client, wl_resource *compositor, uint32_t id)
{
    wl_resource *resource = wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
    wl_resource_set_implementation(resource, &kSurface, new Surface{stateOf(compositor)}, surfaceDestroyed);
}

void createRegion(wl_client *client, wl_resource *compositor, uint32_t id)
{
    wl_resource *resource = wl_resource_create(client, &wl_region_interface, 1, id);
    wl_resource_set_implementation(resource, &kRegion, nullptr, nullptr);
}

const struct wl_compositor_interface kCompositor = {createSurface, createRegion};

const struct wl_buffer_interface kBuffer = {destroyResource};

// Size, stride and format are dropped, because the pixels are never read.
void createBuffer(wl_client *client, wl_resource *, uint32_t id, int32_t, int32_t, int32_t, int32_t, uint32_t)
{
    wl_resource *resource = wl_resource_create(client, &wl_buffer_interface, 1, id);
    wl_resource_set_implementation(resource, &kBuffer, nullptr, nullptr);
}

const struct wl_shm_pool_interface kPool = {createBuffer, destroyResource, ignore<int32_t>};

// The descriptor received with the request belongs to the server, and it is closed at once because
// the pool's memory is never mapped.
void createPool(wl_client *client, wl_resource *, uint32_t id, int32_t fd, int32_t)
{
    ::close(fd);
    wl_resource *resource = wl_resource_create(client, &wl_shm_pool_interface, 1, id);
    wl_resource_set_implementation(resource, &kPool, nullptr, nullptr);
}

const struct wl_shm_interface kShm = {createPool};

const struct wl_keyboard_interface kKeyboard = {destroyResource};

// Without this, focus() and holdModifiers() would go on sending events to a freed resource.
void keyboardDestroyed(wl_resource *resource)
{
    State *state = stateOf(resource);
    std::erase(state->keyboards, resource);
}

// Registers the keyboard for focus events and gives the client the keymap through an anonymous
// memory file. The size is one more than the text, so the terminating zero is included. libwayland
// duplicates the descriptor when it queues the event, which is why it can be closed straight
// afterwards.
void getKeyboard(wl_client *client, wl_resource *seat, uint32_t id)
{
    State *state = stateOf(seat);
    wl_resource *keyboard = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
    wl_resource_set_implementation(keyboard, &kKeyboard, state, keyboardDestroyed);
    state->keyboards.push_back(keyboard);
    const int fd = memfd_create("fake-keymap", MFD_CLOEXEC);
    (void)!::write(fd, state->keymap.constData(), size_t(state->keymap.size() + 1));
    wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(state->keymap.size() + 1));
    ::close(fd);
    // A client that bound an older seat version does not know this event and must not receive it.
    // The values are 25 repeats a second after a delay of 600 ms.
    if (wl_resource_get_version(keyboard) >= WL_KEYBOARD_REPEAT_INFO_SINCE_VERSION)
        wl_keyboard_send_repeat_info(keyboard, 25, 600);
}

void getNothing(wl_client *client, wl_resource *seat, uint32_t id)
{
    // Pointers and touch: a resource that never hears anything.
    wl_resource *resource = wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(seat), id);
    wl_resource_set_implementation(resource, nullptr, nullptr, nullptr);
}

const struct wl_seat_interface kSeat = {getNothing, getKeyboard, getNothing, destroyResource};

// The layer shell.
void layerSetKeyboard(wl_client *, wl_resource *resource, uint32_t interactivity)
{
    // Takes effect at the next commit; changing the value does not move focus by itself.
    static_cast<LayerSurface *>(wl_resource_get_user_data(resource))->keyboard = interactivity;
}

// The serial is not compared, as each layer surface is sent only one configure.
void layerAck(wl_client *, wl_resource *resource, uint32_t)
{
    static_cast<LayerSurface *>(wl_resource_get_user_data(resource))->acked = true;
}

const struct zwlr_layer_surface_v1_interface kLayerSurface = {
    ignore<uint32_t, uint32_t>, ignore<uint32_t>, ignore<int32_t>, ignore<int32_t, int32_t, int32_t, int32_t>,
    layerSetKeyboard, ignore<uint32_t>, layerAck, destroyResource,
};

void layerSurfaceDestroyed(wl_resource *resource)
{
    auto *layer = static_cast<LayerSurface *>(wl_resource_get_user_data(resource));
    std::erase(layer->state->layerSurfaces, resource);
    // Null when surfaceDestroyed() ran first; it has then already cleared the focus too.
    if (layer->surface) {
        auto *surface = static_cast<Surface *>(wl_resource_get_user_data(layer->surface));
        surface->layer = nullptr;
        // Its surface shows no more: the keyboard goes back to the window below.
        if (layer->state->keyboardFocus == layer->surface)
            layer->state->focus(nullptr);
    }
    delete layer;
}

// Links the two structs in both directions. The wl_surface must come from createSurface(), because
// its user data is read as a Surface.
void getLayerSurface(wl_client *client, wl_resource *shell, uint32_t id, wl_resource *surface, wl_resource *,
                     uint32_t, const char *)
{
    State *state = stateOf(shell);
    wl_resource *resource = wl_resource_create(client, &zwlr_layer_surface_v1_interface, 1, id);
    auto *layer = new LayerSurface{state, resource, surface};
    static_cast<Surface *>(wl_resource_get_user_data(surface))->layer = layer;
    wl_resource_set_implementation(resource, &kLayerSurface, layer, layerSurfaceDestroyed);
    state->layerSurfaces.push_back(resource);
}

// The global is offered at version 1, so requests added in later versions cannot reach the slots
// left empty here.
const struct zwlr_layer_shell_v1_interface kLayerShell = {getLayerSurface};

// Data control.
struct Source {
    State *state;
    QStringList mimes;
};

// A client sends one offer per MIME type, and the list keeps them in the order they arrive;
// selection() returns it as it stands.
void sourceOffer(wl_client *, wl_resource *resource, const char *mime)
{
    static_cast<Source *>(wl_resource_get_user_data(resource))->mimes << QString::fromUtf8(mime);
}

const struct zwlr_data_control_source_v1_interface kSource = {sourceOffer, destroyResource};

void sourceDestroyed(wl_resource *resource)
{
    auto *source = static_cast<Source *>(wl_resource_get_user_data(resource));
    // Forgets the clipboard owner, so that paste() and the next setSelection() do not send events
    // to a destroyed source.
    if (source->state->selection == resource)
        source->state->selection = nullptr;
    std::erase(source->state->sources, resource);
    delete source;
}

void createSource(wl_client *client, wl_resource *manager, uint32_t id)
{
    State *state = stateOf(manager);
    wl_resource *resource = wl_resource_create(client, &zwlr_data_control_source_v1_interface, 1, id);
    wl_resource_set_implementation(resource, &kSource, new Source{state}, sourceDestroyed);
    state->sources.push_back(resource);
}

// A null source clears the clipboard. The previous owner is told that it lost the selection, but
// setting the same source again must not cancel it.
void setSelection(wl_client *, wl_resource *device, wl_resource *source)
{
    State *state = stateOf(device);
    if (state->selection && state->selection != source)
        zwlr_data_control_source_v1_send_cancelled(state->selection);
    state->selection = source;
}

const struct zwlr_data_control_device_v1_interface kDevice = {setSelection, destroyResource, ignore<wl_resource *>};

void getDevice(wl_client *client, wl_resource *manager, uint32_t id, wl_resource *)
{
    wl_resource *resource = wl_resource_create(client, &zwlr_data_control_device_v1_interface,
                                               wl_resource_get_version(manager), id);
    wl_resource_set_implementation(resource, &kDevice, stateOf(manager), nullptr);
}

const struct zwlr_data_control_manager_v1_interface kManager = {createSource, getDevice, destroyResource};

// One bind function for every global, with the interface and request table fixed at compile time.
// The data pointer given to wl_global_create() is the State, which becomes the resource's user
// data and is what stateOf() reads later.
template<const wl_interface *interface, const auto *implementation>
void bindGlobal(wl_client *client, void *data, uint32_t version, uint32_t id)
{
    wl_resource *resource = wl_resource_create(client, interface, int(version), id);
    wl_resource_set_implementation(resource, implementation, data, nullptr);
    if (interface == &wl_seat_interface) {
        // Clients expect these events right after binding: a seat announces what devices it has,
        // and shm which pixel formats it accepts. Only a keyboard is announced.
        wl_seat_send_capabilities(resource, WL_SEAT_CAPABILITY_KEYBOARD);
        if (version >= WL_SEAT_NAME_SINCE_VERSION)
            wl_seat_send_name(resource, "seat0");
    } else if (interface == &wl_shm_interface) {
        wl_shm_send_format(resource, WL_SHM_FORMAT_ARGB8888);
        wl_shm_send_format(resource, WL_SHM_FORMAT_XRGB8888);
    }
}

// Called by the event loop when the eventfd becomes readable. Several writes may have merged into
// one wake-up, so it runs the whole queue instead of one job per call.
int runJobs(int fd, uint32_t, void *data)
{
    auto *state = static_cast<State *>(data);
    // Reading resets the eventfd to zero; otherwise it would stay readable and the loop would
    // spin.
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard lock(state->mutex);
        // The queue is emptied under the lock but the jobs run outside it, so the mutex is not
        // held while they execute.
        jobs.swap(state->jobs);
    }
    for (const auto &job : jobs)
        job();
    // Flushed before the jobs count as done, so the events they sent are on their way to the
    // clients by the time run() returns.
    wl_display_flush_clients(state->display);
    {
        std::lock_guard lock(state->mutex);
        state->jobsDone += jobs.size();
    }
    state->done.notify_all();
    return 0;
}

// Allocated per client, because a listener must stay in place until the client it watches is
// destroyed. It deletes itself in clientDestroyed().
struct ClientWatch {
    State *state;
    wl_listener destroyed{};
};

void clientDestroyed(wl_listener *listener, void *)
{
    auto *watch = wl_container_of(listener, static_cast<ClientWatch *>(nullptr), destroyed);
    --watch->state->clients;
    delete watch;
}

void clientCreated(wl_listener *listener, void *data)
{
    // The listener is a member of State, so its address leads back to the State that contains it.
    State *state = wl_container_of(listener, state, clientCreated);
    ++state->clients;
    auto *watch = new ClientWatch{state};
    watch->destroyed.notify = clientDestroyed;
    wl_client_add_destroy_listener(static_cast<wl_client *>(data), &watch->destroyed);
}

void logProtocol(const char *format, va_list arguments)
{
    // libwayland's own complaints ("invalid object") go to the test's output.
    std::vfprintf(stderr, format, arguments);
}

} // namespace

FakeCompositor::FakeCompositor()
    : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    // Must be set before the socket is added, since libwayland creates the socket in this
    // directory. Clients in this process and its children then find the server through this and
    // WAYLAND_DISPLAY.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    s.display = wl_display_create();
    s.loop = wl_display_get_event_loop(s.display);
    wl_log_set_handler_server(logProtocol);
    const char *socket = wl_display_add_socket_auto(s.display);
    qputenv("WAYLAND_DISPLAY", socket ? socket : "");
    s.clientCreated.notify = clientCreated;
    wl_display_add_client_created_listener(s.display, &s.clientCreated);

    {
        // Ignoring the XKB environment variables keeps the keymap the same whatever layout the
        // machine is set up with.
        xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        s.keymap = text;
        std::free(text);
        // xkbcommon gives a modifier's index, while the protocol sends a bit mask: an index of 2
        // becomes 1 << 2 = 4.
        s.shiftMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        s.controlMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
        s.altMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_ALT);
        s.logoMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_LOGO);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }

    wl_global_create(s.display, &wl_compositor_interface, 4, &s, bindGlobal<&wl_compositor_interface, &kCompositor>);
    wl_global_create(s.display, &wl_shm_interface, 1, &s, bindGlobal<&wl_shm_interface, &kShm>);
    wl_global_create(s.display, &wl_seat_interface, 5, &s, bindGlobal<&wl_seat_interface, &kSeat>);
    wl_global_create(s.display, &zwlr_layer_shell_v1_interface, 1, &s,
                     bindGlobal<&zwlr_layer_shell_v1_interface, &kLayerShell>);
    wl_global_create(s.display, &zwlr_data_control_manager_v1_interface, 2, &s,
                     bindGlobal<&zwlr_data_control_manager_v1_interface, &kManager>);

    s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wl_event_loop_add_fd(s.loop, s.wake, WL_EVENT_READABLE, runJobs, &s);
    // Started last, so the keymap, globals and wake-up descriptor are complete before another
    // thread uses them. The 100 ms timeout only limits an idle wait; requests and jobs end it
    // sooner.
    s.thread = std::thread([&s] {
        while (!s.stop) {
            wl_event_loop_dispatch(s.loop, 100);
            wl_display_flush_clients(s.display);
        }
    });
}

// Stopping through a job wakes the loop at once. Clients and display are destroyed only after the
// join, when no other thread uses them, and the State must still exist then because the destroy
// callbacks write to it.
FakeCompositor::~FakeCompositor()
{
    run([this] { m_state->stop = true; });
    m_state->thread.join();
    wl_display_destroy_clients(m_state->display);
    wl_display_destroy(m_state->display);
    ::close(m_state->wake);
}

// Runs a job on the compositor's thread and waits for it, which is why callers can capture locals
// by reference. It must not be called from inside a job or a protocol handler: that thread would
// wait for itself.
void FakeCompositor::run(const std::function<void()> &job) const
{
    State &s = *m_state;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(s.mutex);
        s.jobs.push_back(job);
        // Counts the job just pushed: with 4 jobs done and this one alone in the queue, the ticket
        // is 5, and the wait ends when jobsDone reaches 5.
        ticket = s.jobsDone + s.jobs.size();
    }
    const std::uint64_t one = 1;
    (void)!::write(s.wake, &one, sizeof one);
    std::unique_lock lock(s.mutex);
    s.done.wait(lock, [&] { return s.jobsDone >= ticket; });
}

int FakeCompositor::clients() const
{
    int count = 0;
    run([&] { count = m_state->clients; });
    return count;
}

// Replaces the whole set of held modifiers; zero releases them all. Shift and command together,
// for example, give shiftMask | logoMask.
void FakeCompositor::holdModifiers(std::uint64_t flags)
{
    run([this, flags] {
        State &s = *m_state;
        s.depressed = ((flags & shiftFlag) ? s.shiftMask : 0) | ((flags & controlFlag) ? s.controlMask : 0)
            | ((flags & optionFlag) ? s.altMask : 0) | ((flags & commandFlag) ? s.logoMask : 0);
        // With no focused surface there is nobody to tell; the stored mask goes out with the next
        // enter.
        if (!s.keyboardFocus)
            return;
        for (wl_resource *keyboard : s.keyboards) {
            if (wl_resource_get_client(keyboard) == wl_resource_get_client(s.keyboardFocus))
                s.sendModifiers(keyboard);
        }
    });
}

// Only surfaceCommit() gives focus to a surface, and only for a layer surface, so a non-null focus
// is enough to answer this.
bool FakeCompositor::layerSurfaceHasKeyboard() const
{
    bool has = false;
    run([&] { has = m_state->keyboardFocus != nullptr; });
    return has;
}

int FakeCompositor::layerSurfaces() const
{
    int count = 0;
    run([&] { count = int(m_state->layerSurfaces.size()); });
    return count;
}

// The client gets a leave event. A layer surface that still asks for the keyboard takes it back at
// its next commit, unless refuseKeyboard is set.
void FakeCompositor::takeKeyboard()
{
    run([this] { m_state->focus(nullptr); });
}

void FakeCompositor::refuseKeyboard(bool refuse)
{
    run([this, refuse] { m_state->refuseKeyboard = refuse; });
}

// The list is copied out inside the job, because the source may be destroyed as soon as the job
// has ended. It is empty when nobody owns the clipboard.
QStringList FakeCompositor::selection() const
{
    QStringList mimes;
    run([&] {
        if (m_state->selection)
            mimes = static_cast<Source *>(wl_resource_get_user_data(m_state->selection))->mimes;
    });
    return mimes;
}

// Asks the clipboard's owner to write the given type into a pipe and returns the read end, which
// the caller must close; readAll() does so. Returns -1 if there is no owner or no pipe could be
// made.
int FakeCompositor::paste(const QByteArray &mime)
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    bool sent = false;
    run([&] {
        if (!m_state->selection)
            return;
        // The event carries a duplicate of the write end. The local one is closed after run(), or
        // the reader would never see the end of the data.
        zwlr_data_control_source_v1_send_send(m_state->selection, mime.constData(), fds[1]);
        sent = true;
    });
    ::close(fds[1]);
    if (!sent) {
        ::close(fds[0]);
        return -1;
    }
    return fds[0];
}

// The old owner is cancelled as if another program had replaced it, but no new source takes its
// place, so selection() is empty and paste() returns -1 afterwards.
void FakeCompositor::otherApplicationCopies()
{
    run([this] {
        if (m_state->selection)
            zwlr_data_control_source_v1_send_cancelled(m_state->selection);
        m_state->selection = nullptr;
    });
}

// Reads until the writer closes its end, and closes the descriptor on every path. An empty result
// means the writer sent nothing; nullopt means that time ran out or polling failed, and bytes read
// so far are then dropped.
std::optional<QByteArray> readAll(int fd, std::chrono::milliseconds limit)
{
    QByteArray bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The limit covers the whole transfer, not each read: with a limit of 1000 ms and 400 ms
        // used, the next poll waits about 600 ms at most.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

} // namespace vexlo::test
