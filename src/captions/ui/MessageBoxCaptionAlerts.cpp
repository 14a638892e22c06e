/*
 * Shows an alert as a message box and returns at once with a future that later holds the index of
 * the pressed button.
 */
#include "captions/ui/MessageBoxCaptionAlerts.h"

#include <QMessageBox>
#include <QPromise>
#include <QPushButton>

#include <memory>

QFuture<int> MessageBoxCaptionAlerts::present(const CaptionAlert &alert)
{
    auto *box =
        new QMessageBox(alert.style == CaptionAlert::Style::Warning ? QMessageBox::Warning : QMessageBox::Information,
                        QString(), alert.message);
    box->setInformativeText(alert.informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QList<QAbstractButton *> buttons;
    for (const QString &text : alert.buttons)
        buttons << box->addButton(text, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    // The result counts in the order of alert.buttons: the first is 0, and -1 means no listed
    // button was clicked. The closure shares the promise because a QPromise cannot be copied.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, promise] {
        promise->addResult(int(buttons.indexOf(box->clickedButton())));
        promise->finish();
    });
    box->open();
    return promise->future();
}
