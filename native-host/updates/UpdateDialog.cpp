// SPDX-License-Identifier: MIT
#include "UpdateDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vexlo {

namespace {

// Builds the dialog that presents the result of an update check and keeps at most one of them open
// per QtUpdateDialogs. The constructor puts an icon beside a column of headline, text, release
// notes and buttons, and the download address decides which buttons appear. QtUpdateDialogs
// replaces an open dialog with the new result and follows it through a QPointer, because the
// dialog deletes itself when closed.
constexpr int dialogWidth = 460;
constexpr int notesHeight = 220;

QLabel *plainLabel(const QString &text)
{
    auto *label = new QLabel;
    // Set before the text: a label decides how to read its text when it gets it.
    label->setTextFormat(Qt::PlainText);
    // Replaces the label's default flags, which include following links with the mouse; what
    // remains is selecting text to copy it.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setOpenExternalLinks(false);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

} // namespace

UpdateDialog::UpdateDialog(const UpdateDialogContent &content, std::function<void(const QUrl &)> openUrl)
{
    setWindowTitle(QStringLiteral("Software Update"));
    auto *columns = new QHBoxLayout(this);
    columns->setSpacing(16);

    auto *icon = new QLabel;
    // Only a failed check gets the warning symbol; every other kind shows the information symbol.
    const QStyle::StandardPixmap symbol = content.kind == UpdateDialogContent::Kind::CheckFailed
                                              ? QStyle::SP_MessageBoxWarning
                                              : QStyle::SP_MessageBoxInformation;
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(symbol, nullptr, this).pixmap(iconSize, iconSize));
    columns->addWidget(icon, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(10);
    m_headline = plainLabel(content.headline);
    QFont bold = m_headline->font();
    bold.setBold(true);
    m_headline->setFont(bold);
    column->addWidget(m_headline);
    m_text = plainLabel(content.text);
    column->addWidget(m_text);

    m_notes = new QPlainTextEdit;
    m_notes->setReadOnly(true);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_notes->setPlainText(content.releaseNotes);
    m_notes->setFixedHeight(notesHeight);
    // A hidden widget takes no room in the layout, so a result without notes leaves no gap of 220
    // pixels.
    m_notes->setVisible(!content.releaseNotes.isEmpty());
    column->addWidget(m_notes);

    m_buttons = new QDialogButtonBox;
    // The address must be present and also pass isOpenableDownloadUrl(). Otherwise the dialog
    // offers a single OK button and the address is not used.
    if (const auto url = content.downloadUrl; url && isOpenableDownloadUrl(*url)) {
        QPushButton *open = m_buttons->addButton(QString::fromLatin1(openDownloadButtonText), QDialogButtonBox::AcceptRole);
        open->setDefault(true);
        // The slot keeps its own copy of the address, since the click comes after the constructor
        // has returned and the content may be gone. The button's accept role closes the dialog as
        // well.
        connect(open, &QPushButton::clicked, this, [openUrl = std::move(openUrl), url = *url] { openUrl(url); });
        m_buttons->addButton(QStringLiteral("Later"), QDialogButtonBox::RejectRole);
    } else {
        m_buttons->addButton(QDialogButtonBox::Ok)->setDefault(true);
    }
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(m_buttons);
    columns->addLayout(column, 1);

    // The width is fixed, so the labels wrap instead of widening the dialog;
    // with the notes in their box of fixed height the whole stays small.
    setFixedWidth(dialogWidth);
}

QString UpdateDialog::headline() const { return m_headline->text(); }
QString UpdateDialog::text() const { return m_text->text(); }
QString UpdateDialog::releaseNotes() const { return m_notes->toPlainText(); }
QList<QAbstractButton *> UpdateDialog::buttons() const { return m_buttons->buttons(); }

QtUpdateDialogs::QtUpdateDialogs(std::function<void(const QUrl &)> openUrl)
    : m_openUrl(std::move(openUrl))
{
    // Calling an empty std::function throws, so the default is filled in once here and the dialogs
    // can call theirs without a test.
    if (!m_openUrl)
        m_openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

// The dialog has no parent that would delete it. If the user has closed it already, the pointer is
// null and the delete does nothing.
QtUpdateDialogs::~QtUpdateDialogs() { delete m_dialog; }

void QtUpdateDialogs::showUpdateResult(const UpdateDialogContent &content)
{
    delete m_dialog;
    // The dialog receives a copy of the opener, so m_openUrl stays usable for the next result.
    auto *dialog = new UpdateDialog(content, m_openUrl);
    // Closing the dialog destroys it, which resets m_dialog, so dialog() returns null afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace vexlo
