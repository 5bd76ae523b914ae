/*
 * Builds a tabbed window with version information, a station request form, credits, a contact form
 * and preferences, and handles their input. The constructor makes the tabs, then windowDidLoad
 * fills them from the store. Widgets on the preferences tab act as soon as they change, so there
 * is no save step. The two forms check their input, disable their send button and hand the text to
 * the store with a success and a failure callback, which answer with a message box and a signal.
 * alert_ holds the current box, and a new one closes it first.
 */
#include "app/SettingsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Autostart.h"
#include "directory/DataCache.h"
#include "directory/DataStore.h"
#include "platform/Bundle.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "ui/Images.h"
#include "ui/PlainText.h"

namespace velmora {
namespace {

// The label has no parent yet; the layout it is added to gives it one.
QLabel* paragraph(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// The store and the preferences are held by reference and must outlive the window. The stream
// controller may be null, which quitPressed checks. terminate_ starts out as a plain
// QCoreApplication::quit.
SettingsWindow::SettingsWindow(DataStore& store, Preferences& preferences,
                               StreamController* streamController, QWidget* parent)
    : QWidget(parent, Qt::Window),
      store_(store),
      preferences_(preferences),
      streamController_(streamController),
      terminate_([] { QCoreApplication::quit(); }) {
  setObjectName(QStringLiteral("SettingsWindow"));
  setWindowTitle(tr("Velmora Settings"));
  setAccessibleName(windowTitle());
  auto* root = new QVBoxLayout(this);
  settingsTabView = new QTabWidget(this);
  // selectTab and selectedTab cast between SettingsTab and the tab index, so these calls have to
  // stay in the order of the enum's values.
  settingsTabView->addTab(makeAboutTab(), tr("About"));
  settingsTabView->addTab(makeRequestTab(), tr("Request a station"));
  settingsTabView->addTab(makePoweredByTab(), tr("Powered by"));
  settingsTabView->addTab(makeContactTab(), tr("Contact us"));
  settingsTabView->addTab(makePreferencesTab(), tr("Preferences"));
  root->addWidget(settingsTabView);
  resize(520, 400);
  // Comes last, because it uses widgets the calls above create.
  windowDidLoad();
}

SettingsWindow::~SettingsWindow() = default;

// Leaves the version label empty and the update button hidden; windowDidLoad fills the first and
// decides on the second. The tab is returned without a parent, and addTab takes it over.
QWidget* SettingsWindow::makeAboutTab() {
  auto* tab = new QWidget;
  auto* layout = new QVBoxLayout(tab);
  auto* icon = new QLabel;
  icon->setPixmap(images::pixmap(QStringLiteral("velmora"), QSize(96, 96), devicePixelRatioF()));
  icon->setAlignment(Qt::AlignCenter);
  layout->addStretch();
  layout->addWidget(icon);
  auto* name = new QLabel(QStringLiteral("Velmora"));
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  name->setFont(big);
  name->setAlignment(Qt::AlignCenter);
  layout->addWidget(name);
  lblVersion = new QLabel;
  lblVersion->setAlignment(Qt::AlignCenter);
  lblVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(lblVersion);
  btnNewVersion = new QPushButton;
  btnNewVersion->setFlat(true);
  btnNewVersion->setCursor(Qt::PointingHandCursor);
  QFont link = btnNewVersion->font();
  link.setUnderline(true);
  btnNewVersion->setFont(link);
  btnNewVersion->setStyleSheet(
      QStringLiteral("QPushButton { color: palette(link); border: none; }"));
  btnNewVersion->setVisible(false);
  connect(btnNewVersion, &QPushButton::clicked, this, &SettingsWindow::newVersionClicked);
  layout->addWidget(btnNewVersion, 0, Qt::AlignCenter);
  auto* blurb = paragraph(tr("Internet radio from around the world, one click away."));
  blurb->setAlignment(Qt::AlignCenter);
  layout->addWidget(blurb);
  layout->addStretch();
  return tab;
}

// The fields are members because sendRequestPressed reads them later and clears three of them
// after a success.
QWidget* SettingsWindow::makeRequestTab() {
  auto* tab = new QWidget;
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(paragraph(
      tr("Missing a station? Tell us which one, and we will let you know once it is added.")));
  auto* form = new QFormLayout;
  txtStationName = new QLineEdit;
  txtCountry = new QLineEdit;
  txtCity = new QLineEdit;
  txtRequestEmail = new QLineEdit;
  // A hint to input methods such as on-screen keyboards. It does not filter what is typed, so the
  // address is still checked before sending.
  txtRequestEmail->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  form->addRow(tr("Station name:"), txtStationName);
  form->addRow(tr("Country (optional):"), txtCountry);
  form->addRow(tr("City (optional):"), txtCity);
  form->addRow(tr("Your email:"), txtRequestEmail);
  layout->addLayout(form);
  btnSendRequest = new QPushButton(tr("Send Request"));
  connect(btnSendRequest, &QPushButton::clicked, this, &SettingsWindow::sendRequestPressed);
  layout->addWidget(btnSendRequest, 0, Qt::AlignRight);
  layout->addStretch();
  return tab;
}

QWidget* SettingsWindow::makePoweredByTab() {
  auto* tab = new QWidget;
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(paragraph(
      tr("Velmora is built on free software: Qt for its windows, FFmpeg to decode the stations, "
         "PulseAudio to play them, SQLite under its station directory, and libmicrohttpd to "
         "serve it. Station data comes from the Velmora directory, which you can host "
         "yourself.")));
  layout->addStretch();
  return tab;
}

QWidget* SettingsWindow::makeContactTab() {
  auto* tab = new QWidget;
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(paragraph(tr("Questions, ideas, a station that does not play? Write to us.")));
  auto* form = new QFormLayout;
  txtContactEmail = new QLineEdit;
  txtContactEmail->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  form->addRow(tr("Your email:"), txtContactEmail);
  layout->addLayout(form);
  txtEmailMessage = new QPlainTextEdit;
  txtEmailMessage->setAccessibleName(tr("Message"));
  txtEmailMessage->setTabChangesFocus(true);
  layout->addWidget(txtEmailMessage, 1);
  // textDidChange uses btnContactUs, which is created just below, so nothing may change the text
  // before then.
  connect(txtEmailMessage, &QPlainTextEdit::textChanged, this, &SettingsWindow::textDidChange);
  btnContactUs = new QPushButton(tr("Send Message"));
  connect(btnContactUs, &QPushButton::clicked, this, &SettingsWindow::contactUsPressed);
  layout->addWidget(btnContactUs, 0, Qt::AlignRight);
  return tab;
}

// Four boxes are bound to preference keys. The autostart box is not: its state comes from
// autostart::isEnabled, and a change goes through autostartToggled, since it can fail.
QWidget* SettingsWindow::makePreferencesTab() {
  auto* tab = new QWidget;
  auto* layout = new QVBoxLayout(tab);
  chkShowMenuBarIcon = new QCheckBox(tr("Show Velmora in the system tray"));
  chkChangeMenuBaricon = new QCheckBox(tr("Show in the tray icon whether a station plays"));
  chkReconnect = new QCheckBox(tr("Reconnect when a station drops"));
  chkTitleNotifications = new QCheckBox(tr("Show a notification when the title changes"));
  chkAutostart = new QCheckBox(tr("Start Velmora when I log in"));
  bindCheckBox(chkShowMenuBarIcon, prefkeys::kShowMenuBar);
  bindCheckBox(chkChangeMenuBaricon, prefkeys::kChangeMenuBarIcon);
  bindCheckBox(chkReconnect, prefkeys::kReconnectOnDrop);
  bindCheckBox(chkTitleNotifications, prefkeys::kTitleNotifications);
  // Set before the connection is made, so showing the present state does not try to change it.
  chkAutostart->setChecked(autostart::isEnabled());
  connect(chkAutostart, &QCheckBox::toggled, this, &SettingsWindow::autostartToggled);
  for (QCheckBox* box : {chkShowMenuBarIcon, chkChangeMenuBaricon, chkReconnect,
                         chkTitleNotifications, chkAutostart})
    layout->addWidget(box);
  layout->addSpacing(8);
  layout->addLayout(makeDropMarginRow());
  layout->addStretch();
  btnQuit = new QPushButton(tr("Quit Velmora"));
  connect(btnQuit, &QPushButton::clicked, this, &SettingsWindow::quitPressed);
  layout->addWidget(btnQuit, 0, Qt::AlignRight);
  return tab;
}

// Builds the form for the drop margin, its hint and the recording folder. The entries carry their
// seconds as item data, so the stored preference does not depend on their order or wording.
QLayout* SettingsWindow::makeDropMarginRow() {
  auto* form = new QFormLayout;
  popDropMargin = new QComboBox;
  // 0: what a live server sends a new listener at once (about 4 s at
  // 128 kbit/s), which costs the start nothing.
  popDropMargin->addItem(tr("What the station sends ahead (fastest start)"), 0);
  for (int seconds : {10, 20, 30}) popDropMargin->addItem(tr("%1 seconds").arg(seconds), seconds);
  // A missing or non-numeric value becomes 0, the first entry.
  const int stored = preferences_.value(QLatin1String(prefkeys::kDropMarginSeconds)).toInt();
  const int index = popDropMargin->findData(stored);
  // findData gives -1 for a value not on the list: a stored 15 shows the first entry, while the
  // preference stays 15 until the selection changes.
  popDropMargin->setCurrentIndex(index < 0 ? 0 : index);
  // Connected after the index is set, so building the row writes nothing.
  connect(popDropMargin, &QComboBox::currentIndexChanged, this, [this](int i) {
    preferences_.setValue(QLatin1String(prefkeys::kDropMarginSeconds),
                          popDropMargin->itemData(i).toInt());
  });
  form->addRow(tr("Bridge network drops of up to:"), popDropMargin);
  auto* hint = new QLabel(
      tr("A drop shorter than this is not heard. A longer margin makes a station start that "
         "much later."));
  hint->setWordWrap(true);
  form->addRow(hint);
  // Where recordings go: the music folder's "Velmora" until one is chosen.
  auto* folderRow = new QHBoxLayout;
  txtRecordingFolder = new QLineEdit;
  txtRecordingFolder->setReadOnly(true);
  txtRecordingFolder->setAccessibleName(tr("Record into"));
  // Blank counts as not chosen. The default folder is then shown but not stored.
  const QString chosen =
      preferences_.value(QLatin1String(prefkeys::kRecordingFolder)).toString().trimmed();
  txtRecordingFolder->setText(
      QDir::toNativeSeparators(chosen.isEmpty() ? Session::defaultRecordingFolder() : chosen));
  btnRecordingFolder = new QPushButton(tr("Choose…"));
  connect(btnRecordingFolder, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Record into"), QDir::fromNativeSeparators(txtRecordingFolder->text()));
    // Empty when the dialog was cancelled; the old folder stays.
    if (folder.isEmpty()) return;
    // Stored with Qt's forward slashes and shown with the system's separators, which is why the
    // dialog's start folder is converted back.
    preferences_.setValue(QLatin1String(prefkeys::kRecordingFolder), folder);
    txtRecordingFolder->setText(QDir::toNativeSeparators(folder));
  });
  folderRow->addWidget(txtRecordingFolder, 1);
  folderRow->addWidget(btnRecordingFolder);
  form->addRow(tr("Record into:"), folderRow);
  return form;
}

// Applies the change at once and puts the box back if that fails: when ticking fails, on is true
// and the box returns to unticked, with the reason shown.
void SettingsWindow::autostartToggled(bool on) {
  QString why;
  if (autostart::setEnabled(on, QCoreApplication::applicationFilePath(), &why)) return;
  // Without this, setChecked would emit toggled and call this method again with the opposite
  // value.
  const QSignalBlocker quiet(chkAutostart);
  chkAutostart->setChecked(!on);
  displayErrorMessageWithError(tr("Velmora could not change how it starts"), why);
}

// Reads the preference once and writes it on each toggle. The lambda copies the key, since it runs
// after this method has returned.
void SettingsWindow::bindCheckBox(QCheckBox* box, const char* key) {
  // Each is on unless the listener turned them off.
  const QString k = QLatin1String(key);
  // A missing key or a stored true gives a ticked box, a stored false an unticked one. Done before
  // the connection, so the default is not written as if it had been chosen.
  box->setChecked(!preferences_.contains(k) || preferences_.boolForKey(k));
  // The preferences store writes through to disk on every change.
  connect(box, &QCheckBox::toggled, this, [this, k](bool on) { preferences_.setValue(k, on); });
}

// The message starts empty, so its button starts disabled. A remembered address is put into both
// forms, where it can still be edited.
void SettingsWindow::windowDidLoad() {
  btnContactUs->setEnabled(false);
  lblVersion->setText(tr("Version %1").arg(bundleShortVersionString()));
  const QString email = store_.lastEmail();
  if (!email.isEmpty()) {
    txtRequestEmail->setText(email);
    txtContactEmail->setText(email);
  }
  if (store_.isNewVersionAvailableAllowSkipping(false)) {
    btnNewVersion->setText(tr("New Version Available, Click to Download"));
    btnNewVersion->setToolTip(plaintext::forToolTip(store_.downloadUrl().toString()));
    btnNewVersion->setVisible(true);
  }
}

void SettingsWindow::selectTab(SettingsTab tab) { settingsTabView->setCurrentIndex(int(tab)); }

SettingsTab SettingsWindow::selectedTab() const {
  return SettingsTab(settingsTabView->currentIndex());
}

// Reads the address again at the click, as it may have changed since the tooltip was set. An empty
// one opens nothing.
void SettingsWindow::newVersionClicked() {
  const QUrl url = store_.downloadUrl();
  if (!url.isEmpty()) QDesktopServices::openUrl(url);
}

// contactUsPressed does not test the message itself; it relies on this to keep the button disabled
// while the text is empty.
void SettingsWindow::textDidChange() {
  btnContactUs->setEnabled(!txtEmailMessage->toPlainText().isEmpty());
}

// Shows one box at a time over this window. open() returns at once, so callers carry on while the
// box is up, and WA_DeleteOnClose frees it when it is dismissed.
void SettingsWindow::showSheet(bool warning, const QString& message, const QString& informativeText,
                               const QString& button) {
  if (alert_) alert_->close();
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
  box->setWindowTitle(QStringLiteral("Velmora"));
  box->setText(message);
  box->setInformativeText(informativeText);
  box->addButton(button, QMessageBox::AcceptRole);
  // A refusal may carry the directory's own words.
  plaintext::keepPlain(box);
  alert_ = box;
  box->open();
}

void SettingsWindow::displayErrorMessageWithError(const QString& message,
                                                  const QString& informativeText) {
  showSheet(true, message, informativeText, tr("OK"));
}

// An empty address is tested before an invalid one, so it gets its own message. Both refusals
// return before anything is sent or disabled.
void SettingsWindow::contactUsPressed() {
  const QString email = txtContactEmail->text();
  const QString why = tr("Please add your email so we can send you a reply.");
  if (email.isEmpty()) {
    displayErrorMessageWithError(tr("Please add your email"), why);
    return;
  }
  if (!isValidEmail(email)) {
    displayErrorMessageWithError(tr("Please enter a valid email address"), why);
    return;
  }
  // Keeps a second press from sending the message twice while the answer is awaited.
  btnContactUs->setEnabled(false);
  // The answer can come after the window is destroyed; self is then null and the callbacks do
  // nothing.
  QPointer<SettingsWindow> self(this);
  store_.sendContactusWithEmail(
      email, txtEmailMessage->toPlainText(),
      [self] {
        if (!self) return;
        self->showSheet(false, tr("Message sent!"),
                        tr("Thank you for your message, we will take care of it shortly"),
                        tr("OK"));
        self->txtEmailMessage->clear();  // the button follows the empty text
        Q_EMIT self->messageAnswered(true);
      },
      [self](const QString&) {
        if (!self) return;
        // The store's own reason is not shown. The message stays in its field and the button is
        // enabled again, so the listener can retry.
        self->showSheet(true, tr("Unable to send message"), tr("Please try again later."),
                        tr("OK"));
        self->btnContactUs->setEnabled(true);
        Q_EMIT self->messageAnswered(false);
      });
}

// Works like contactUsPressed, with the station name checked first. This button does not follow a
// field's text, so both callbacks have to enable it again.
void SettingsWindow::sendRequestPressed() {
  const QString name = txtStationName->text();
  const QString email = txtRequestEmail->text();
  const QString why =
      tr("Please include your email so we can update you once the station is added.");
  if (name.isEmpty()) {
    displayErrorMessageWithError(
        tr("Missing station name"),
        tr("Please specify the station name, so we can know what to look for."));
    return;
  }
  if (email.isEmpty()) {
    displayErrorMessageWithError(tr("Please add your email"), why);
    return;
  }
  if (!isValidEmail(email)) {
    displayErrorMessageWithError(tr("Please enter a valid email address"), why);
    return;
  }
  const QString country = txtCountry->text();
  const QString city = txtCity->text();
  // Country and city share one remark: France and Lyon give "additional info:France Lyon", Lyon
  // alone "additional info: Lyon". The two-argument arg() fills both places in one pass, so a %2
  // typed as the country stays text.
  const QString remark = country.isEmpty() && city.isEmpty()
                             ? QString()
                             : QStringLiteral("additional info:%1 %2").arg(country, city);
  btnSendRequest->setEnabled(false);
  QPointer<SettingsWindow> self(this);
  store_.sendRequestWithStationName(
      name, remark, email,
      [self] {
        if (!self) return;
        self->showSheet(
            false, tr("Request sent!"),
            tr("Thank you for sending the request, our admin team will take care of it shortly."),
            tr("OK"));
        self->btnSendRequest->setEnabled(true);
        // The email is kept, ready for another request.
        self->txtStationName->clear();
        self->txtCity->clear();
        self->txtCountry->clear();
        Q_EMIT self->requestAnswered(true);
      },
      [self](const QString&) {
        if (!self) return;
        self->showSheet(true, tr("Unable to send request"), tr("Please try again later."),
                        tr("OK"));
        self->btnSendRequest->setEnabled(true);
        Q_EMIT self->requestAnswered(false);
      });
}

// Asks first, unless the kNoQuitMessage preference is set. Both ways end in the quit lambda, which
// stops the stream before ending the program.
void SettingsWindow::quitPressed() {
  const QString key = QLatin1String(prefkeys::kNoQuitMessage);
  QPointer<SettingsWindow> self(this);
  const auto quit = [self] {
    if (!self) return;
    if (self->streamController_) self->streamController_->stop();
    self->terminate_();
  };
  if (preferences_.boolForKey(key)) {
    quit();
    return;
  }
  if (alert_) alert_->close();
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Velmora"));
  box->setText(tr("You are about to quit Velmora"));
  box->setInformativeText(tr("If you have a radio station playing, it will stop"));
  QPushButton* yes = box->addButton(tr("Quit"), QMessageBox::AcceptRole);
  box->addButton(tr("Don't Quit"), QMessageBox::RejectRole);
  box->setDefaultButton(yes);
  box->setCheckBox(new QCheckBox(tr("Do not show this message again")));
  // finished comes whichever button closes the box, so the tick is stored even with Don't Quit,
  // and the next press then quits without asking. Quitting itself needs the Quit button; Escape
  // leaves the program running.
  connect(box, &QMessageBox::finished, this, [self, box, yes, key, quit] {
    if (!self) return;
    if (box->checkBox()->isChecked()) self->preferences_.setValue(key, true);
    if (box->clickedButton() == yes) quit();
  });
  alert_ = box;
  box->show();  // open() would make it window-modal
}

}  // namespace velmora
