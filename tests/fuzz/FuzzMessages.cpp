// SPDX-License-Identifier: MIT
// Raw bytes as the browser's pipe would deliver them: through the frame
// reader into the message handler, then the models, timers and thumbnails
// they leave behind.
#include "core/DebugLog.h"
#include "core/FrameReader.h"
#include "core/MessageProtocol.h"
#include "core/OwnerBrowser.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/fakes/FakeClipboard.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/qt/ImageDecoder.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace vexlo;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static int qtArgc = 1;
    static char *qtArgv[] = {(*argv)[0], nullptr};
    // Image format plugins are found through the application object.
    new QCoreApplication(qtArgc, qtArgv);
    // Image plugins complain about every broken input; the noise only slows the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    configureDebugLog({false, {}, 2, {}});
    (void)argc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const auto decoder = std::make_shared<QtImageDecoder>();
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    ToastManager toast(mainQueue);
    FakeClipboard clipboard;
    OwnerBrowser owner;
    MessageProtocol protocol({mainQueue, state, toast, clipboard, owner, decoder, defaultShortcutLabels,
                              [] { return std::optional<DetectedBrowser>(DetectedBrowser{"org.chromium.Chromium", 1}); },
                              [](const QJsonObject &) {}});

    MemoryByteSource source(reinterpret_cast<const char *>(data), size);
    FrameReader reader(source);
    for (;;) {
        FrameResult result = reader.readMessage();
        if (result.status == FrameResult::Status::EndOfInput)
            break;
        if (result.status == FrameResult::Status::Message)
            protocol.handleMessage(*result.message);
    }
    mainQueue.runPending();
    for (const TabInfo &tab : state.tabs())
        (void)tab.thumbnail.image();
    mainQueue.advance(5);
    return 0;
}
