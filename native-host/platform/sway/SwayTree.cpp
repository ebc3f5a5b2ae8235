// SPDX-License-Identifier: MIT
#include "SwayTree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unordered_map>

namespace vexlo::sway {

namespace {

// Far deeper than any real layout; bounds the recursion for a hostile reply.
constexpr int kMaxDepth = 64;

// Parse errors and documents whose top level is an array both give nothing; commandError, whose
// reply is an array, therefore parses for itself.
std::optional<QJsonObject> objectOf(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Split containers have the type "con" too but carry no pid, so a missing pid reads as 0 and rules
// them out. Workspaces and outputs already fail on the type.
bool isView(const QJsonObject &node)
{
    const QString type = node.value(QLatin1String("type")).toString();
    return (type == QLatin1String("con") || type == QLatin1String("floating_con"))
        && node.value(QLatin1String("pid")).toInteger(0) > 0;
}

// Never fails: a key that is missing or of another type leaves 0, an empty string or false, so a
// caller can get a window with id 0.
Window windowFrom(const QJsonObject &node)
{
    Window window;
    window.id = node.value(QLatin1String("id")).toInteger(0);
    window.pid = pid_t(node.value(QLatin1String("pid")).toInteger(0));
    window.appId = node.value(QLatin1String("app_id")).toString();
    // XWayland windows have a null app_id, which toString() turns into an empty string, so the
    // class is taken instead.
    if (window.appId.isEmpty()) {
        const QJsonObject x = node.value(QLatin1String("window_properties")).toObject();
        window.appId = x.value(QLatin1String("class")).toString();
    }
    window.title = node.value(QLatin1String("name")).toString();
    const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
    window.frame = {rect.value(QLatin1String("x")).toDouble(), rect.value(QLatin1String("y")).toDouble(),
                    rect.value(QLatin1String("width")).toDouble(), rect.value(QLatin1String("height")).toDouble()};
    window.focused = node.value(QLatin1String("focused")).toBool();
    return window;
}

// Children in focus order: those the node's "focus" list names first, in
// its order, then any it leaves out, in layout order.
std::vector<QJsonObject> childrenInFocusOrder(const QJsonObject &node)
{
    std::vector<QJsonObject> children;
    // Tiled children go in before floating ones; that is the layout order the stable sort below
    // falls back on.
    for (const char *key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(key)).toArray()) {
            if (child.isObject())
                children.push_back(child.toObject());
        }
    }
    // Maps a child's id to its place in the focus list; emplace keeps the first place if an id
    // appears twice.
    std::unordered_map<qint64, int> rank;
    const QJsonArray focus = node.value(QLatin1String("focus")).toArray();
    for (int i = 0; i < focus.size(); ++i)
        rank.emplace(focus.at(i).toInteger(-1), i);
    // With children 5, 6, 7 and the focus list [7, 5], the ranks are 1, INT_MAX and 0, which gives
    // 7, 5, 6. The sort has to be stable, since children missing from the list share INT_MAX and
    // must keep their layout order.
    std::stable_sort(children.begin(), children.end(), [&rank](const QJsonObject &a, const QJsonObject &b) {
        const auto ra = rank.find(a.value(QLatin1String("id")).toInteger(-1));
        const auto rb = rank.find(b.value(QLatin1String("id")).toInteger(-1));
        const int ia = ra == rank.end() ? INT_MAX : ra->second;
        const int ib = rb == rank.end() ? INT_MAX : rb->second;
        return ia < ib;
    });
    return children;
}

// Walks depth first and appends views as it meets them, so the order of the children at each level
// becomes the focus order of the whole list. A view ends its branch. Nodes deeper than kMaxDepth
// are dropped without an error, while the rest of the tree is still collected.
void collect(const QJsonObject &node, int depth, std::vector<Window> &windows)
{
    if (depth > kMaxDepth)
        return;
    if (isView(node)) {
        windows.push_back(windowFrom(node));
        return;
    }
    for (const QJsonObject &child : childrenInFocusOrder(node))
        collect(child, depth + 1, windows);
}

} // namespace

// The pointer leads into `windows`, so it holds only as long as the tree lives and that vector is
// not changed. An id that is not there gives null.
const Window *Tree::find(qint64 id) const
{
    for (const Window &window : windows) {
        if (window.id == id)
            return &window;
    }
    return nullptr;
}

// Nothing means the reply was unreadable; a readable tree without views gives a Tree with an empty
// list.
std::optional<Tree> parseTree(const QByteArray &json)
{
    const std::optional<QJsonObject> root = objectOf(json);
    if (!root)
        return std::nullopt;
    Tree tree;
    collect(*root, 0, tree.windows);
    // The focused view leads even where a stale focus list says otherwise.
    const auto focused = std::find_if(tree.windows.begin(), tree.windows.end(),
                                      [](const Window &window) { return window.focused; });
    // Rotating moves only the focused window: [A, B, C] with C focused becomes [C, A, B], and the
    // others keep their order.
    if (focused != tree.windows.end())
        std::rotate(tree.windows.begin(), focused, focused + 1);
    return tree;
}

// An event without a container object gives nothing, but a missing "change" only leaves that
// string empty.
std::optional<WindowChange> parseWindowEvent(const QByteArray &json)
{
    const std::optional<QJsonObject> event = objectOf(json);
    if (!event)
        return std::nullopt;
    const QJsonValue container = event->value(QLatin1String("container"));
    if (!container.isObject())
        return std::nullopt;
    return WindowChange{event->value(QLatin1String("change")).toString(), windowFrom(container.toObject())};
}

std::optional<QString> parseBindingCommand(const QByteArray &json)
{
    const std::optional<QJsonObject> event = objectOf(json);
    if (!event || event->value(QLatin1String("change")).toString() != QLatin1String("run"))
        return std::nullopt;
    // A missing "binding" reads as an empty object, so its command is undefined and fails the
    // string test below.
    const QJsonValue command = event->value(QLatin1String("binding")).toObject().value(QLatin1String("command"));
    if (!command.isString())
        return std::nullopt;
    return command.toString();
}

// Nothing here means success, and so does an empty array; a reply that cannot be parsed counts as
// an error.
std::optional<QString> commandError(const QByteArray &reply)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return QStringLiteral("unreadable reply");
    for (const QJsonValue &result : document.array()) {
        const QJsonObject object = result.toObject();
        // A missing "success", or a result that is no object, reads as false and so counts as a
        // failure.
        if (!object.value(QLatin1String("success")).toBool()) {
            const QString message = object.value(QLatin1String("error")).toString();
            return message.isEmpty() ? QStringLiteral("command failed") : message.left(200);
        }
    }
    return std::nullopt;
}

} // namespace vexlo::sway
