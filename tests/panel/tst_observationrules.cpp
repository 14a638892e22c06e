#include "core/GenerateCall.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/UnifiedPanelState.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

// Every writable field of the result states follows one rule: text, flag, number and tab fields
// store an equal value without notifying; object fields compare by identity; list fields
// notify on every assignment.
class TestObservationRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyField_data();
    void everyField();
};

namespace {

using StateFactory = std::function<std::unique_ptr<QObject>()>;

template <typename State> StateFactory factory()
{
    return [] { return std::make_unique<State>(); };
}

// A value different from `current` for the field types that compare by value or identity;
// invalid for the types that always notify.
QVariant differentValue(const QVariant &current, QObject *owner)
{
    const QMetaType type = current.metaType();
    if (type == QMetaType::fromType<QString>())
        return current.toString() + QStringLiteral("x");
    if (type == QMetaType::fromType<bool>())
        return !current.toBool();
    if (type == QMetaType::fromType<qint64>())
        return current.toLongLong() + 1;
    if (type == QMetaType::fromType<PanelTab>())
        return QVariant::fromValue(current.value<PanelTab>() == PanelTab::Grammar ? PanelTab::Translate
                                                                                  : PanelTab::Grammar);
    if (type == QMetaType::fromType<GenerateCall *>())
        return QVariant::fromValue(new GenerateCall(GeminiError::invalidURL(), owner));
    return {};
}

}

Q_DECLARE_METATYPE(StateFactory)

void TestObservationRules::everyField_data()
{
    QTest::addColumn<StateFactory>("make");
    QTest::addColumn<QByteArray>("property");

    for (const StateFactory &make : {factory<LiveGrammarState>(), factory<LiveTranslationState>(),
                                     factory<LiveWordLookupState>(), factory<UnifiedPanelState>()}) {
        const std::unique_ptr<QObject> state = make();
        const QMetaObject *meta = state->metaObject();
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.isWritable())
                QTest::addRow("%s.%s", meta->className(), property.name()) << make << QByteArray(property.name());
            else // set only by the state's operations: observable all the same
                QVERIFY2(property.isConstant() || property.hasNotifySignal(), property.name());
        }
    }
}

void TestObservationRules::everyField()
{
    QFETCH(StateFactory, make);
    QFETCH(QByteArray, property);

    const std::unique_ptr<QObject> state = make();
    const QMetaProperty meta = state->metaObject()->property(state->metaObject()->indexOfProperty(property));
    QVERIFY(meta.hasNotifySignal());
    QSignalSpy notified(state.get(), QByteArray("2") + meta.notifySignal().methodSignature());

    const QVariant current = meta.read(state.get());
    const QVariant other = differentValue(current, state.get());
    QVERIFY(meta.write(state.get(), current));
    if (!other.isValid()) {
        // Lists: every assignment notifies, also of an equal value.
        QCOMPARE(notified.count(), 1);
        QVERIFY(meta.write(state.get(), current));
        QCOMPARE(notified.count(), 2);
        return;
    }
    QCOMPARE(notified.count(), 0);
    QVERIFY(meta.write(state.get(), other));
    QCOMPARE(notified.count(), 1);
    QCOMPARE(meta.read(state.get()), other);
    QVERIFY(meta.write(state.get(), other));
    QCOMPARE(notified.count(), 1);
}

QTEST_GUILESS_MAIN(TestObservationRules)
#include "tst_observationrules.moc"
