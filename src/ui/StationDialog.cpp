/*
 * Builds the form for one station, checks what was typed, tries a new or changed address and
 * stores the station. Save or Add leads to trySave(), which stops at a problem, goes straight to
 * keep() for an edit with the same address, or starts a StationProbe whose answer ends in keep()
 * or in an alert. probe_ doubles as the sign that a try is running, and editing_ decides
 * throughout between changing a station and adding one. keep() is the one place here that writes
 * to own_, and it closes the dialog as accepted only when that write succeeds.
 */
#include "ui/StationDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "resolve/StationProbe.h"
#include "ui/PlainText.h"

namespace velmora {

StationDialog::StationDialog(OwnStations& own, StationRef editing,
                             const OwnStations::Fields& fields, QWidget* parent)
    : QDialog(parent), own_(own), editing_(std::move(editing)) {
  setWindowTitle(editing_ ? tr("Edit Station") : tr("Add Station"));
  // With a parent only that window is blocked; without one there is no window to be modal to, so
  // the whole application is.
  setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  const auto field = [this](const QString& text, const QString& placeholder) {
    auto* edit = new QLineEdit(text, this);
    edit->setPlaceholderText(placeholder);
    // Every field starts with the address limit, which stays for address and cover; name and genre
    // get the name limit afterwards.
    edit->setMaxLength(OwnStations::kLongestAddress);
    return edit;
  };
  nameField = field(fields.name, tr("The station's name"));
  nameField->setMaxLength(OwnStations::kLongestName);
  addressField = field(fields.address, tr("http://… a stream, a playlist or a web page"));
  genreField = field(fields.genre, tr("Optional"));
  genreField->setMaxLength(OwnStations::kLongestName);
  coverField = field(fields.cover, tr("Optional: https://… an image"));
  auto* form = new QFormLayout;
  form->addRow(tr("Name:"), nameField);
  form->addRow(tr("Address:"), addressField);
  form->addRow(tr("Genre:"), genreField);
  form->addRow(tr("Cover:"), coverField);
  lblProblem = new QLabel(this);
  lblProblem->setTextFormat(Qt::PlainText);  // addresses and names are text
  lblProblem->setWordWrap(true);
  lblProblem->hide();
  auto* buttons = new QDialogButtonBox(this);
  btnSave = buttons->addButton(editing_ ? tr("Save") : tr("Add"), QDialogButtonBox::AcceptRole);
  btnSave->setDefault(true);
  buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &StationDialog::trySave);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(lblProblem);
  layout->addWidget(buttons);
  setMinimumWidth(460);
}

StationDialog::~StationDialog() = default;

OwnStations::Fields StationDialog::fields() const {
  return {nameField->text(), addressField->text(), genreField->text(), coverField->text()};
}

void StationDialog::setBusy(bool busy) {
  for (QWidget* w : {static_cast<QWidget*>(nameField), static_cast<QWidget*>(addressField),
                     static_cast<QWidget*>(genreField), static_cast<QWidget*>(coverField),
                     static_cast<QWidget*>(btnSave)})
    w->setEnabled(!busy);
}

void StationDialog::trySave() {
  if (probe_) return;  // tried already
  if (const QString problem = own_.problemWith(fields(), editing_); !problem.isEmpty()) {
    lblProblem->setText(problem);
    lblProblem->show();
    return;
  }
  // An edit that keeps the address needs no new try.
  if (editing_ && OwnStations::addressOf(*editing_) == addressField->text().trimmed()) {
    // The typed text was compared trimmed, so a space added around the address does not count as a
    // change.
    keep();
    return;
  }
  lblProblem->setText(tr("Trying the address…"));
  lblProblem->show();
  setBusy(true);
  probe_ = std::make_unique<StationProbe>();
  probe_->start(addressField->text(), [this](const StationProbe::Result& result) {
    // Queued, so the inner lambda runs from the event loop after the probe's callback has
    // returned: it destroys the probe, which must not happen while the probe is still calling.
    // With the dialog as context object the call is dropped if the dialog is gone by then. The
    // result is captured by copy, as the reference need not last that long.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
          // Cleared first, so that after a failed try trySave() gets past its opening check again.
          probe_.reset();
          setBusy(false);
          if (result.plays) {
            keep();
            return;
          }
          lblProblem->setText(result.message);
          auto* alert = new QMessageBox(this);
          alert->setAttribute(Qt::WA_DeleteOnClose);
          alert->setIcon(QMessageBox::Warning);
          alert->setWindowModality(Qt::WindowModal);
          alert->setText(tr("Velmora could not play this address."));
          alert->setInformativeText(result.message);
          QPushButton* keepIt = alert->addButton(tr("Keep Anyway"), QMessageBox::AcceptRole);
          alert->addButton(tr("Change"), QMessageBox::RejectRole);
          // Comes after both texts are set, because only labels that exist by now are reached.
          plaintext::keepPlain(alert);
          connect(alert, &QMessageBox::buttonClicked, this, [this, keepIt](QAbstractButton* b) {
            if (b == keepIt) keep();
          });
          alert_ = alert;
          alert->open();
        },
        Qt::QueuedConnection);
  });
}

void StationDialog::keep() {
  StationRef kept = editing_;
  // An edit passes on editing_ itself; a new station is what add() returns, where null means it
  // was not added.
  if (editing_ ? !own_.update(editing_, fields()) : !(kept = own_.add(fields(), adopt_))) {
    // Checked before the try; changed meanwhile (another window).
    lblProblem->setText(own_.problemWith(fields(), editing_));
    lblProblem->show();
    return;
  }
  Q_EMIT saved(kept);
  accept();
}

}  // namespace velmora
