#include "platform/RestTimer.h"
#include "support/FixedClock.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// A model loaded on use is let go after its rest: the rest is read on the Clock, counted from the
// last work that ended, and held off by work still running.
class TestRestTimer : public QObject
{
    Q_OBJECT

    FixedClock *m_clock = nullptr;

private Q_SLOTS:
    void init()
    {
        m_clock = new FixedClock(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        Clock::setInstance(m_clock);
    }
    void cleanup() { Clock::resetInstance(); }

    void restIsCountedFromTheLastEnd()
    {
        RestTimer rest(60s);
        QSignalSpy rested(&rest, &RestTimer::rested);
        rest.check();
        QCOMPARE(rested.size(), 0); // nothing was ever used

        rest.begin();
        rest.end();
        m_clock->advanceSecs(40);
        rest.begin();
        rest.end();
        m_clock->advanceSecs(59);
        rest.check();
        QCOMPARE(rested.size(), 0);
        QVERIFY(rest.isWaiting());
        m_clock->advanceSecs(1);
        rest.check();
        QCOMPARE(rested.size(), 1);
        QVERIFY(!rest.isWaiting());

        // Once: nothing more to let go until the model is used again.
        m_clock->advanceSecs(600);
        rest.check();
        QCOMPARE(rested.size(), 1);
        rest.begin();
        rest.end();
        m_clock->advanceSecs(60);
        rest.check();
        QCOMPARE(rested.size(), 2);
    }

    void workRunningHoldsTheModel()
    {
        RestTimer rest(60s);
        QSignalSpy rested(&rest, &RestTimer::rested);
        rest.begin();
        rest.begin();
        rest.end();
        m_clock->advanceSecs(3600);
        rest.check();
        QCOMPARE(rested.size(), 0);
        QVERIFY(rest.isBusy());
        rest.end();
        rest.check();
        QCOMPARE(rested.size(), 0); // the rest starts now
        m_clock->advanceSecs(60);
        rest.check();
        QCOMPARE(rested.size(), 1);
    }

    void clockSetBackCountsNoRest()
    {
        RestTimer rest(60s);
        QSignalSpy rested(&rest, &RestTimer::rested);
        rest.begin();
        rest.end();
        m_clock->advanceSecs(-3600);
        rest.check();
        QCOMPARE(rested.size(), 0);
        QVERIFY(rest.isWaiting());
    }

    // The timer itself comes back after the rest, with no one calling check().
    void timerEndsTheRest()
    {
        Clock::resetInstance();
        RestTimer rest(200ms);
        QSignalSpy rested(&rest, &RestTimer::rested);
        rest.begin();
        rest.end();
        QVERIFY(rested.wait(10000));
        QCOMPARE(rested.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRestTimer)
#include "tst_resttimer.moc"
