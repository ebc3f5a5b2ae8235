// SPDX-License-Identifier: MIT
#include "DataControlClipboard.h"

#include "platform/Scheduler.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <unistd.h>

namespace vexlo {

namespace {

// What text pasting clients ask for, Wayland and X names alike (XWayland
// clients paste through the same selection).
constexpr const char *kMimeTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

} // namespace

// One connection to the compositor with everything that hangs on it, and the pastes being served
// from it. Listeners and callbacks hold its raw address, so it stays in one place on the heap.
// connect() builds it, and destroying it ends the pastes and closes the connection.
struct DataControlClipboard::State {
    // One paste in progress: the text goes into `fd` as the reader takes it.
    struct Paste {
        // Owned by the paste from serve() on; finish() closes it.
        int fd = -1;
        // The text as it was when the paste began, so that a later replaceText() does not change a
        // paste halfway through.
        QByteArray text;
        // How many bytes of `text` the pipe has taken; the next write goes on from there.
        qsizetype written = 0;
        std::unique_ptr<QSocketNotifier> notifier;
        JobHandle timeout;
    };

    explicit State(Scheduler &scheduler)
        : scheduler(scheduler)
    {
    }

    Scheduler &scheduler;
    // A list, because the callbacks in serve() keep iterators: adding or erasing other pastes
    // leaves those valid.
    std::list<Paste> pastes;
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    zwlr_data_control_source_v1 *source = nullptr;
    QByteArray text;
    std::unique_ptr<QSocketNotifier> notifier;

    ~State()
    {
        // The pastes go first, while everything they use still exists. The protocol objects
        // follow, and the display comes last because their destroy requests go through it.
        while (!pastes.empty())
            finish(pastes.begin());
        notifier.reset();
        if (source)
            zwlr_data_control_source_v1_destroy(source);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Ends a paste, whether it was written out, failed, timed out or was pushed out. The iterator
    // is invalid afterwards, so callers must not touch the paste again.
    void finish(std::list<Paste>::iterator paste)
    {
        if (paste->timeout)
            paste->timeout->cancel();
        // Possibly from inside the notifier's own signal.
        if (paste->notifier) {
            paste->notifier->setEnabled(false);
            paste->notifier.release()->deleteLater();
        }
        ::close(paste->fd);
        pastes.erase(paste);
    }

    // Writes what the pipe takes now; true when the paste is over (all
    // written, or the reader went away).
    static bool writeSome(Paste &paste)
    {
        // With a text of 100000 bytes and a pipe that takes 65536, the first call stops with
        // `written` at 65536 and returns false. Once the reader has emptied the pipe, the next
        // call writes the other 34464 and returns true.
        while (paste.written < paste.text.size()) {
            const ssize_t n = ::write(paste.fd, paste.text.constData() + paste.written,
                                      size_t(paste.text.size() - paste.written));
            if (n > 0) {
                paste.written += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A full pipe means the paste goes on later (false). Any other failure, such as a
            // closed reading end, ends it (true).
            return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
        return true;
    }

    void serve(int fd)
    {
        // Without O_NONBLOCK a reader that does not read would hold up the main loop in write().
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            ::close(fd);
            return;
        }
        if (pastes.size() >= maxPastes)
            finish(pastes.begin()); // the newest paste is the one someone waits for
        pastes.push_back({fd, text});
        const auto paste = std::prev(pastes.end());
        // A text that fits into the pipe is done here and needs neither notifier nor timeout.
        if (writeSome(*paste)) {
            finish(paste);
            return;
        }
        paste->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(paste->notifier.get(), &QSocketNotifier::activated, [this, paste] {
            if (writeSome(*paste))
                finish(paste);
        });
        paste->timeout = scheduler.after(pasteTimeout, [this, paste] {
            // The handle is dropped first so that finish() does not cancel the job that is running
            // right now.
            paste->timeout.reset();
            finish(paste);
        });
    }

    void dispatch()
    {
        // wl_display_prepare_read() fails while events are still queued, so those are handled
        // until the queue is empty. Once it succeeds, the read below must follow.
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        wl_display_flush(display);
        wl_display_read_events(display);
        wl_display_dispatch_pending(display);
        // Sends what the handlers just asked for, such as destroying an offer.
        wl_display_flush(display);
    }
};

namespace {

void registryGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *state = static_cast<DataControlClipboard::State *>(data);
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !state->manager) {
        state->manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state->seat) {
        // The version must not exceed what the compositor announced, hence the smaller of the two.
        state->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 2u)));
    }
}

void registryGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener{registryGlobal, registryGlobalRemove};

// Offers made by other clients arrive on our device too; we never read them.
void offerMime(void *, zwlr_data_control_offer_v1 *, const char *) {}
const zwlr_data_control_offer_v1_listener kOfferListener{offerMime};

void deviceDataOffer(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    // The listener has to be in place now, because the offer's mime types arrive as the events
    // right after this one.
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, nullptr);
}

void deviceSelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    // Null when the selection was cleared. Each offer is ours to destroy, or they would pile up
    // with every copy made elsewhere.
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}

// The compositor has ended this device. With `device` null, replaceText() turns to the fallback.
void deviceFinished(void *data, zwlr_data_control_device_v1 *)
{
    auto *state = static_cast<DataControlClipboard::State *>(data);
    zwlr_data_control_device_v1_destroy(state->device);
    state->device = nullptr;
}

void devicePrimarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}

const zwlr_data_control_device_v1_listener kDeviceListener{deviceDataOffer, deviceSelection, deviceFinished,
                                                           devicePrimarySelection};

void sourceSend(void *data, zwlr_data_control_source_v1 *, const char *, int32_t fd)
{
    static_cast<DataControlClipboard::State *>(data)->serve(fd);
}

// Something else was copied, so this source serves no new pastes. Those under way go on, since
// each has its own text. `source` is cleared only if it is still this one.
void sourceCancelled(void *data, zwlr_data_control_source_v1 *source)
{
    auto *state = static_cast<DataControlClipboard::State *>(data);
    zwlr_data_control_source_v1_destroy(source);
    if (state->source == source)
        state->source = nullptr;
}

const zwlr_data_control_source_v1_listener kSourceListener{sourceSend, sourceCancelled};

} // namespace

DataControlClipboard::DataControlClipboard(std::unique_ptr<Clipboard> fallback, Scheduler &scheduler, Log log)
    : m_fallback(std::move(fallback))
    , m_scheduler(scheduler)
    , m_log(std::move(log))
{
}

DataControlClipboard::~DataControlClipboard() = default;

// Connects on the first copy and reuses that connection. A failure here is remembered and not
// tried again, whereas a connection that breaks later only clears `m_state`, so the next copy
// connects anew.
bool DataControlClipboard::connect()
{
    if (m_state)
        return true;
    if (m_failed)
        return false;
    auto state = std::make_unique<State>(m_scheduler);
    state->display = wl_display_connect(nullptr);
    if (!state->display) {
        m_failed = true;
        m_log(QStringLiteral("Clipboard: no Wayland connection (") + QString::fromLocal8Bit(std::strerror(errno))
              + QStringLiteral("); copying through Qt"));
        return false;
    }
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &kRegistryListener, state.get());
    // Waits until the compositor has announced its globals; before that, `manager` and `seat` are
    // null in any case.
    wl_display_roundtrip(state->display);
    if (!state->manager || !state->seat) {
        m_failed = true;
        m_log(QStringLiteral("Clipboard: the compositor offers no data-control; copying through Qt"));
        return false;
    }
    state->device = zwlr_data_control_manager_v1_get_data_device(state->manager, state->seat);
    zwlr_data_control_device_v1_add_listener(state->device, &kDeviceListener, state.get());
    wl_display_roundtrip(state->display);
    state->notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(state->display), QSocketNotifier::Read);
    State *raw = state.get();
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [this, raw] {
        raw->dispatch();
        // isEnabled() makes sure that one loss is logged, and its cleanup queued, only once.
        if (wl_display_get_error(raw->display) != 0 && raw->notifier->isEnabled()) {
            m_log(QStringLiteral("Clipboard: the Wayland connection broke"));
            raw->notifier->setEnabled(false);
            // Not from inside the notifier's own signal.
            QMetaObject::invokeMethod(raw->notifier.get(), [this] { m_state.reset(); }, Qt::QueuedConnection);
        }
    });
    m_state = std::move(state);
    return true;
}

void DataControlClipboard::replaceText(const QString &text)
{
    if (!connect() || !m_state->device) {
        if (m_fallback)
            m_fallback->replaceText(text);
        return;
    }
    State &state = *m_state;
    // The protocol allows a source to be used for one selection only, so each copy makes a new
    // one.
    if (state.source)
        zwlr_data_control_source_v1_destroy(state.source);
    state.text = text.toUtf8();
    state.source = zwlr_data_control_manager_v1_create_data_source(state.manager);
    zwlr_data_control_source_v1_add_listener(state.source, &kSourceListener, &state);
    // All types must be offered before set_selection; the protocol treats a later offer as an
    // error.
    for (const char *mime : kMimeTypes)
        zwlr_data_control_source_v1_offer(state.source, mime);
    zwlr_data_control_device_v1_set_selection(state.device, state.source);
    // Without this the requests would wait in our buffer until the next event arrives.
    wl_display_flush(state.display);
}

void DataControlClipboard::handOver(std::chrono::milliseconds)
{
}

} // namespace vexlo
