// Sync cycles of two libraries (two SQLite stores, two engines) against the
// test server on 127.0.0.1.
#include "DravikSync/Sync/DravikNetwork.h"
#include "SyncLibraryFixture.h"
#include "platform/core/NotificationCenter.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

class TestSyncCycle : public QObject, private SyncLibraryFixture
{
    Q_OBJECT

    using Library = SyncLibrary;
    std::unique_ptr<DravikTestServer>& m_server = server;

    // The first chunk of the next send passes (it takes a rule twice: once to
    // wait, once to hear what to do next); the second waits at the server
    // until the test releases it.
    void holdSecondChunk()
    {
        m_server->control("POST", "/_control/delay",
                          {{"method", "POST"}, {"path", "/users/*/transactions.json"}, {"seconds", 0}, {"count", 2}});
        m_server->control("POST", "/_control/hold",
                          {{"method", "POST"}, {"path", "/users/*/transactions.json"}, {"count", 1}});
    }

private slots:
    void initTestCase() { QVERIFY(startServer()); }

    void init() { resetServer(); }

    void cleanupTestCase() { m_server.reset(); }

    void twoLibrariesStayInStep()
    {
        Library a = library();
        Library b = library();
        QSignalSpy ended(a.engine.get(), &VIDAzavUzirerivuv::syncInProgressChanged);
        ObjectRef folder = a.ctx->insertNewObject("Folder");
        folder->setValues({{"guid", "F-1"}, {"name", "Inbox"}});
        for (int i = 0; i < 5; ++i) {
            ObjectRef note = a.ctx->insertNewObject("Note");
            note->setValues({{"guid", QStringLiteral("N-%1").arg(i)},
                             {"title", QStringLiteral("note %1").arg(i)},
                             {"folder", QVariant::fromValue(folder)}});
        }
        QVERIFY_OK(a.ctx->save());
        QCOMPARE(a.engine->changes().size(), 6);
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(),
                 qPrintable(a.engine->lastError() ? a.engine->lastError()->debugDescription() : QString()));
        QVERIFY(a.engine->changes().isEmpty());
        QVERIFY(a.engine->highestXaction() >= 6);

        QVERIFY(cycle(b));
        QVERIFY(!b.engine->lastError());
        QCOMPARE(titles(b), titles(a));
        // Relationships arrive too.
        {
            ManagedObjectContext ctx(b.coordinator);
            ObjectRef note = b.engine->objectForGuid("N-3", &ctx);
            QVERIFY(note);
            QCOMPARE(note->value(u"folder").value<ObjectRef>()->value(u"guid").toString(), QStringLiteral("F-1"));
        }
        // The replay of received changes is not sent back.
        QVERIFY(b.engine->changes().isEmpty());

        // Changes on the other side travel back.
        ObjectRef n1 = b.engine->objectForGuid("N-1", b.ctx.get());
        n1->setValue(u"title", "changed on b");
        b.ctx->deleteObject(b.engine->objectForGuid("N-2", b.ctx.get()));
        QVERIFY_OK(b.ctx->save());
        QVERIFY(cycle(b));
        QVERIFY(cycle(a));
        QCOMPARE(titles(a).value("N-1"), QStringLiteral("changed on b"));
        QVERIFY(!titles(a).contains("N-2"));
        QCOMPARE(titles(a), titles(b));
        QCOMPARE(hashOf(a), hashOf(b));
        QCOMPARE(hashOf(a), serverUser().value("sync_hash").toString());
        QVERIFY(!a.engine->lastError());
        QVERIFY(serverUser().value("lock").isNull());
    }

    // 250 changes go as 100, 100 and 50 under one lock; the other side pages
    // through them.
    void chunkedSendAndPagedDownload()
    {
        Library a = library();
        Library b = library();
        a.engine->setEnableChunking(true);
        for (int i = 0; i < 250; ++i)
            a.ctx->insertNewObject("Note")->setValues(
                {{"guid", QStringLiteral("P-%1").arg(i, 3, 10, QChar('0'))}, {"title", QString::number(i)}});
        QVERIFY_OK(a.ctx->save());
        m_server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(a));
        QVERIFY(!a.engine->lastError());
        QTRY_VERIFY(m_server->requestLines().contains("GET /client/com.orlenwick.varnoth4/" + a.engine->instanceId()
                                                      + "/unlock.json"));
        QStringList lines = m_server->requestLines();
        QCOMPARE(lines.filter(QRegularExpression("/lock.json$")).size(), 1);
        QCOMPARE(lines.filter(QRegularExpression("^POST /users/\\d+/transactions.json$")).size(), 3);
        QCOMPARE(lines.filter("unlock.json").size(), 1);
        QCOMPARE(serverUser().value("HIGHEST_XACTION").toLongLong(), a.engine->highestXaction());

        m_server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(b));
        QVERIFY(!b.engine->lastError());
        QCOMPARE(titles(b).size(), 250);
        QCOMPARE(hashOf(b), hashOf(a));
        QCOMPARE(b.engine->highestXaction(), a.engine->highestXaction());
        QVERIFY(m_server->requestLines().filter("batchdownload.json").size() >= 3);
    }

    // The process ends while its second chunk is out, the first one
    // acknowledged: the next start sends every change of the other chunks
    // (none of the first), and the other library ends up with all of them.
    // The process ends while the server holds the second chunk of a send:
    // either the chunk never reaches the log, or the server stores it and its
    // reply is lost. The next start sends the chunk again, with what changed
    // meanwhile, and both libraries end alike.
    void sendBrokenOffBetweenChunks_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("chunk never stored") << QStringLiteral("drop");
        QTest::newRow("reply lost") << QStringLiteral("handle");
    }

    void sendBrokenOffBetweenChunks()
    {
        QFETCH(QString, held);
        Library a = library();
        Library b = library();
        a.engine->setEnableChunking(true);
        const auto guidOf = [](int i) { return QStringLiteral("D-%1").arg(i, 3, 10, QChar('0')); };
        for (int i = 0; i < 250; ++i)
            a.ctx->insertNewObject("Note")->setValues({{"guid", guidOf(i)}, {"title", QString::number(i)}});
        QVERIFY_OK(a.ctx->save());
        QVERIFY(cycle(a)); // learns the user id
        for (int i = 0; i < 250; ++i)
            a.engine->objectForGuid(guidOf(i), a.ctx.get())->setValue(u"title", QStringLiteral("again %1").arg(i));
        QVERIFY_OK(a.ctx->save());
        a.engine->save();
        const VIDAzavUzirerivuv& engine = *a.engine;
        QCOMPARE(engine.changes().size(), 250);
        holdSecondChunk();
        a.engine->sendUpdates();
        // The first chunk's round trip and the second's arrival, however
        // long a loaded machine takes (the server keeps it for two minutes).
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequests(), 1, 110000);
        QCOMPARE(engine.changes().size(), 50);
        QCOMPARE(engine.batch().size(), 100);
        // A change made meanwhile, to an object of the chunk in flight, waits too.
        a.engine->objectForGuid(guidOf(150), a.ctx.get())->setValue(u"title", QStringLiteral("while out"));
        QVERIFY_OK(a.ctx->save());
        restartEngine(a);
        // Whatever the server does with the old chunk, it does before the
        // next start sends: a chunk the server takes up later than that
        // (after a reply that never came) is no longer the client's to order.
        QCOMPARE(m_server->control("POST", "/_control/release", {{"action", held}}).value("released").toInt(), 1);
        a.engine->setEnableChunking(true);
        QStringList unacknowledged;
        for (int i = 100; i < 250; ++i)
            unacknowledged << guidOf(i);
        QCOMPARE(std::as_const(*a.engine).changes().keys(), unacknowledged);
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(),
                 qPrintable(a.engine->lastError() ? a.engine->lastError()->debugDescription() : QString()));
        QVERIFY(std::as_const(*a.engine).changes().isEmpty());
        QVERIFY(cycle(b));
        QVERIFY(!b.engine->lastError());
        // The stored chunk comes back to A with the reply to the chunk sent
        // again; the change made while it was out stays on both sides.
        QCOMPARE(titles(a).value(guidOf(150)), QStringLiteral("while out"));
        QCOMPARE(titles(b), titles(a));
        QCOMPARE(titles(b).value(guidOf(150)), QStringLiteral("while out"));
        QCOMPARE(titles(b).value(guidOf(42)), QStringLiteral("again 42"));
    }

    // A log-in does not wait for its unlock; a cycle asked for at once must
    // not have its lock overtaken by that unlock (its chunk would be
    // refused): the lock waits for the unlock's answer.
    void lockWaitsForTheUnlockBefore()
    {
        Library a = library();
        a.ctx->insertNewObject("Note")->setValues({{"guid", "U-1"}, {"title", "after the log-in"}});
        QVERIFY_OK(a.ctx->save());
        m_server->control("POST", "/_control/hold", {{"path", "/client/*/unlock.json"}, {"count", 1}});
        std::optional<bool> loggedIn;
        a.engine->loginWithEmailAddress(
            Email, Password, [&](const std::expected<void, Error>& outcome) { loggedIn = outcome.has_value(); });
        QTRY_VERIFY(loggedIn.has_value());
        QVERIFY(*loggedIn);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequests(), 1, 20000);
        a.engine->sendUpdates();
        QVERIFY(a.engine->syncInProgress());
        // Nothing overtakes the held unlock: the lock has not gone out.
        const auto locks = [&] {
            int count = 0;
            for (const QVariant& request : m_server->control("GET", "/_control/requests").value("requests").toList())
                count += request.toMap().value("path").toString().endsWith("/lock.json");
            return count;
        };
        QCOMPARE(locks(), 1);
        QCOMPARE(m_server->control("POST", "/_control/release").value("released").toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!a.engine->syncInProgress(), 60000);
        QVERIFY2(!a.engine->lastError(),
                 qPrintable(a.engine->lastError() ? a.engine->lastError()->debugDescription() : QString()));
        QCOMPARE(locks(), 2);
        // In the server's log (in the order the replies went): the log-in's
        // lock, its unlock, then the cycle's lock.
        QStringList order;
        for (const QVariant& request : m_server->control("GET", "/_control/requests").value("requests").toList()) {
            const QString path = request.toMap().value("path").toString();
            if (path.endsWith("/lock.json") || path.endsWith("/unlock.json"))
                order << path.section(u'/', -1);
        }
        QCOMPARE(order.mid(0, 3), (QStringList{"lock.json", "unlock.json", "lock.json"}));
        QVERIFY(a.engine->changes().isEmpty());
        QVERIFY(serverUser().value("live_guids").toStringList().contains("U-1"));
    }

    void logOutKeepingPendingChanges_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("same session") << false;
        QTest::newRow("across a restart") << true;
    }

    // A log-out that keeps the pending changes (syncing switched off): what
    // was waiting at the log-out and what changed while signed out goes out
    // at the next log-in, also from a new engine that only read the files
    // (the changes made while signed out reach the queue file as they are
    // recorded, no save asked for); and another client's change made
    // meanwhile is not overwritten.
    void logOutKeepingPendingChanges()
    {
        QFETCH(bool, restart);
        Library a = library();
        Library b = library();
        for (int i = 1; i <= 3; ++i)
            a.ctx->insertNewObject("Note")->setValues(
                {{"guid", QStringLiteral("K-%1").arg(i)}, {"title", QStringLiteral("note %1").arg(i)}});
        QVERIFY_OK(a.ctx->save());
        QVERIFY(cycle(a));
        QVERIFY(cycle(b));
        QCOMPARE(titles(b), titles(a));

        a.engine->objectForGuid("K-1", a.ctx.get())->setValue(u"title", QStringLiteral("before the log-out"));
        QVERIFY_OK(a.ctx->save());
        std::optional<bool> loggedOut;
        a.engine->logoutWithCallback(
            [&](const std::expected<void, Error>& outcome) { loggedOut = outcome.has_value(); },
            VIDAzavUzirerivuv::KeepPendingChanges);
        QCOMPARE(a.engine->changes().keys(), QStringList{"K-1"});
        QVERIFY(!a.engine->loggedIn());
        QTRY_VERIFY(loggedOut.has_value());
        QVERIFY(*loggedOut);
        a.engine->objectForGuid("K-2", a.ctx.get())->setValue(u"title", QStringLiteral("while signed out"));
        QVERIFY_OK(a.ctx->save());
        QCOMPARE(a.engine->changes().keys(), (QStringList{"K-1", "K-2"}));
        if (restart)
            restartEngine(a); // no save: as after a crash
        QCOMPARE(a.engine->changes().keys(), (QStringList{"K-1", "K-2"}));

        b.engine->objectForGuid("K-3", b.ctx.get())->setValue(u"title", QStringLiteral("from B meanwhile"));
        QVERIFY_OK(b.ctx->save());
        QVERIFY(cycle(b));

        a.engine->setCredentials(Email, Password);
        QVERIFY(cycle(a));
        QVERIFY(!a.engine->lastError());
        QVERIFY(a.engine->changes().isEmpty());
        QVERIFY(cycle(b));
        const QMap<QString, QString> expected{
            {"K-1", "before the log-out"}, {"K-2", "while signed out"}, {"K-3", "from B meanwhile"}};
        QCOMPARE(titles(b), expected);
        QCOMPARE(titles(a), expected);
    }

    // Changes a log-out dropped stay dropped on disk, though the next send
    // records only what its chunks took off the queue and the process ends
    // before the send does.
    void logOutDropsQueuedChangesOnDisk()
    {
        Library a = library();
        a.engine->setEnableChunking(true);
        QVERIFY(cycle(a)); // learns the user id
        const auto guidOf = [](char prefix, int i) {
            return QStringLiteral("%1-%2").arg(prefix).arg(i, 3, 10, QChar('0'));
        };
        for (int i = 0; i < 50; ++i)
            a.ctx->insertNewObject("Note")->setValues({{"guid", guidOf('X', i)}, {"title", QString::number(i)}});
        QVERIFY_OK(a.ctx->save());
        a.engine->save();
        bool loggedOut = false;
        a.engine->logoutWithCallback([&](const std::expected<void, Error>&) { loggedOut = true; });
        QTRY_VERIFY(loggedOut);

        a.engine->setCredentials(Email, Password);
        for (int i = 0; i < 250; ++i)
            a.ctx->insertNewObject("Note")->setValues({{"guid", guidOf('Y', i)}, {"title", QString::number(i)}});
        QVERIFY_OK(a.ctx->save());
        holdSecondChunk();
        a.engine->sendUpdates();
        const VIDAzavUzirerivuv& engine = *a.engine;
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequests(), 1, 20000);
        QCOMPARE(engine.changes().size(), 50);
        QCOMPARE(engine.batch().size(), 100);
        restartEngine(a);
        QCOMPARE(m_server->control("POST", "/_control/release", {{"action", "drop"}}).value("released").toInt(), 1);
        QStringList unacknowledged;
        for (int i = 100; i < 250; ++i)
            unacknowledged << guidOf('Y', i);
        QCOMPARE(std::as_const(*a.engine).changes().keys(), unacknowledged);
    }

    // A 500 in the middle of a chunked send: the cycle ends with the error,
    // the next one sends what is missing, nothing is lost.
    void failedChunkIsSentAgain()
    {
        Library a = library();
        Library b = library();
        a.engine->setEnableChunking(true);
        for (int i = 0; i < 250; ++i)
            a.ctx->insertNewObject("Note")->setValues(
                {{"guid", QStringLiteral("E-%1").arg(i, 3, 10, QChar('0'))}, {"title", QString::number(i)}});
        QVERIFY_OK(a.ctx->save());
        QVERIFY(cycle(a)); // learns the user id
        QVERIFY(!a.engine->lastError());
        for (int i = 0; i < 250; ++i)
            a.engine->objectForGuid(QStringLiteral("E-%1").arg(i, 3, 10, QChar('0')), a.ctx.get())
                ->setValue(u"title", QStringLiteral("again %1").arg(i));
        QVERIFY_OK(a.ctx->save());
        QCOMPARE(a.engine->changes().size(), 250);
        m_server->control("DELETE", "/_control/requests");
        // The second chunk meets a server error.
        m_server->control("POST", "/_control/fail",
                          {{"method", "POST"}, {"path", "/users/*/transactions.json"}, {"status", 500}, {"count", 1}});
        m_server->control("POST", "/_control/delay",
                          {{"method", "POST"}, {"path", "/users/*/transactions.json"}, {"seconds", 0}, {"count", 1}});
        QVERIFY(cycle(a));
        QVERIFY(a.engine->lastError());
        QCOMPARE(a.engine->lastError()->code(), 500);
        QVERIFY(a.engine->batch().isEmpty());
        QVERIFY(a.engine->changes().size() >= 150);
        QVERIFY(m_server->requestLines().contains("POST /transactions/rollback.json"));
        QVERIFY(cycle(a));
        QVERIFY(!a.engine->lastError());
        QVERIFY(a.engine->changes().isEmpty());
        QVERIFY(cycle(b));
        QVERIFY2(!b.engine->lastError(),
                 qPrintable(b.engine->lastError() ? b.engine->lastError()->debugDescription() : QString()));
        QCOMPARE(titles(b), titles(a));
        QCOMPARE(titles(b).value("E-042"), QStringLiteral("again 42"));
        QCOMPARE(hashOf(b), hashOf(a));
    }

    // The lock held by another client: the engine ends the cycle and tries
    // again after the interval plus a random pause.
    void lockHeldElsewhere()
    {
        Library a = library();
        Library b = library();
        bool locked = false;
        a.engine->lockWithContinuation([&] { locked = true; });
        QTRY_VERIFY(locked);
        b.engine->start();
        int endedPosts = 0;
        auto token = NotificationCenter::defaultCenter().addObserver(
            VIDAzavUzirerivuv::EndedSyncNotification, b.engine.get(), [&](const Notification&) { ++endedPosts; });
        QVERIFY(cycle(b, false));
        QTRY_COMPARE(endedPosts, 1);
        token.reset();
        QCOMPARE(b.engine->timerInterval(), 60.0 + 7);
        QCOMPARE(b.engine->highestXaction(), -1);
        b.engine->cancel();
        a.engine->syncEnded();
        QTRY_VERIFY(serverUser().value("lock").isNull());
    }

    // Credentials gone while the lock request ran (a log-out): the cycle still
    // ends, and the account is not left locked.
    void logOutDuringLockEndsCycle()
    {
        Library a = library();
        m_server->control("POST", "/_control/delay", {{"path", "/client/*/lock.json"}, {"seconds", 0.5}, {"count", 1}});
        a.engine->sendUpdates();
        QVERIFY(a.engine->syncInProgress());
        a.engine->setCredentials({}, {});
        QTRY_VERIFY_WITH_TIMEOUT(!a.engine->syncInProgress(), 10000);
        QTRY_VERIFY(serverUser().value("lock").isNull());
    }

    void accounts()
    {
        Library c = library();
        c.engine->setCredentials({}, {});
        struct Outcome
        {
            int calls = 0;
            bool ok = false;
            std::optional<Error> error;
        };
        auto track = [](Outcome& o) {
            return [&o](const std::expected<void, Error>& outcome) {
                ++o.calls;
                o.ok = outcome.has_value();
                o.error = outcome ? std::nullopt : std::optional<Error>(outcome.error());
            };
        };
        const QString email = QStringLiteral("new+user@example.org");
        const QString password = QStringLiteral("p&ss+word one");
        Outcome signup;
        c.engine->signupWithEmailAddress(email, password, track(signup));
        QTRY_COMPARE(signup.calls, 1);
        QVERIFY(signup.ok);
        QCOMPARE(c.engine->emailAddress(), email);
        QVERIFY(!c.engine->loggedIn());
        Outcome again;
        c.engine->signupWithEmailAddress(email, password, track(again));
        QTRY_COMPARE(again.calls, 1);
        QVERIFY(!again.ok);

        Outcome wrong;
        c.engine->loginWithEmailAddress(email, "not it", track(wrong));
        QTRY_COMPARE(wrong.calls, 1);
        QVERIFY(!wrong.ok);
        QCOMPARE(wrong.error->code(), 401);
        // A second answer would need another exchange with the server, a
        // process of its own that tells nobody of requests it never got.
        QTest::qWait(200);
        QCOMPARE(wrong.calls, 1); // told once
        QVERIFY(!c.engine->syncInProgress());

        Outcome login;
        c.engine->loginWithEmailAddress(email, password, track(login));
        QTRY_COMPARE(login.calls, 1);
        QVERIFY(login.ok);
        QVERIFY(c.engine->loggedIn());
        QVERIFY(!c.engine->syncInProgress());

        Outcome changed;
        c.engine->changePasswordFrom(password, "n3w+pass&more", track(changed));
        QTRY_COMPARE(changed.calls, 1);
        QVERIFY2(changed.ok, qPrintable(changed.error ? changed.error->debugDescription() : QString()));
        Outcome relogin;
        c.engine->loginWithEmailAddress(email, "n3w+pass&more", track(relogin));
        QTRY_COMPARE(relogin.calls, 1);
        QVERIFY(relogin.ok);

        Outcome reset;
        c.engine->sendPasswordResetForEmail(email, track(reset));
        QTRY_COMPARE(reset.calls, 1);
        QVERIFY(reset.ok);
        // The "+" of the address arrives as itself.
        QCOMPARE(m_server->control("GET", "/_control/state").value("password_resets").toList(), QVariantList{email});

        Outcome info;
        c.engine->sendClientInfo({{"name", "desk"}}, track(info));
        QTRY_COMPARE(info.calls, 1);
        QVERIFY(info.ok);
        QVariantList clients;
        bool listed = false;
        c.engine->getRegisteredClients([&](const std::expected<QVariantList, Error>& list) {
            clients = list.value_or(QVariantList());
            listed = list.has_value();
        });
        QTRY_VERIFY(listed);
        QCOMPARE(clients.size(), 1);
        QCOMPARE(clients.first().toMap().value("instance_id").toString(), c.engine->instanceId());
        QCOMPARE(clients.first().toMap().value("name").toString(), QStringLiteral("desk"));

        Outcome wiped;
        c.engine->deleteAllDataFromServerWithCallback(track(wiped));
        QTRY_COMPARE(wiped.calls, 1);
        QVERIFY2(wiped.ok, qPrintable(wiped.error ? wiped.error->debugDescription() : QString()));

        // Log-out: session cookies of the server go, persistent ones stay.
        QNetworkCookieJar* jar = DravikNetwork::shared().cookieJar();
        QNetworkCookie session("session_probe", "1");
        QNetworkCookie persistent("persistent_probe", "1");
        persistent.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(3));
        jar->setCookiesFromUrl({session, persistent}, QUrl(m_server->base() + "/"));
        c.engine->changes().insert("L-1",
                                   ZERUzedazideru::deleteTransactionForObjectOfType("TSNote", "L-1", c.engine->ctx()));
        Outcome out;
        c.engine->logoutWithCallback(track(out));
        QStringList names;
        for (const QNetworkCookie& cookie : jar->cookiesForUrl(QUrl(m_server->base() + "/")))
            names << QString::fromUtf8(cookie.name());
        QVERIFY(!names.contains("session_probe"));
        QVERIFY(names.contains("persistent_probe"));
        QVERIFY(c.engine->changes().isEmpty());
        QVERIFY(!c.engine->loggedIn());
        QVERIFY(c.engine->emailAddress().isEmpty());
        QTRY_COMPARE(out.calls, 1);
        QVERIFY(out.ok);

        c.engine->setCredentials(email, "n3w+pass&more");
        Outcome gone;
        c.engine->deleteUserWithCallback(track(gone));
        QTRY_COMPARE(gone.calls, 1);
        QVERIFY(gone.ok);
        bool present = false;
        for (const QVariant& user : m_server->control("GET", "/_control/state").value("users").toList())
            present |= user.toMap().value("email") == email;
        QVERIFY(!present);
    }

    // A log-in while another client holds the lock: the credentials are good
    // (one success), and the busy account is tried again after the interval
    // plus the random pause.
    void loginWhileBusy()
    {
        Library a = library();
        Library b = library();
        bool locked = false;
        a.engine->lockWithContinuation([&] { locked = true; });
        QTRY_VERIFY(locked);
        b.engine->start();
        int calls = 0;
        bool ok = false;
        b.engine->loginWithEmailAddress(Email, Password, [&](const std::expected<void, Error>& outcome) {
            ++calls;
            ok = outcome.has_value();
        });
        QTRY_COMPARE(calls, 1);
        QVERIFY(ok);
        // As above: a second answer would need another exchange with the server.
        QTest::qWait(200);
        QCOMPARE(calls, 1);
        QVERIFY(!b.engine->syncInProgress());
        QCOMPARE(b.engine->timerInterval(), 60.0 + 7);
        b.engine->cancel();
        a.engine->syncEnded();
        QTRY_VERIFY(serverUser().value("lock").isNull());
    }

    // Objects made while tracking was off reach the server through the
    // known-objects listing, within the same cycle; the other side then agrees.
    void reconciliationSendsUnknownObjects()
    {
        Library a = library();
        Library b = library();
        a.engine->disableObserving();
        for (int i = 0; i < 3; ++i)
            a.ctx->insertNewObject("Note")->setValues(
                {{"guid", QStringLiteral("K-%1").arg(i)}, {"title", QStringLiteral("known %1").arg(i)}});
        QVERIFY_OK(a.ctx->save());
        a.engine->enableObserving();
        QVERIFY(a.engine->changes().isEmpty());
        m_server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(a));
        QVERIFY2(!a.engine->lastError(),
                 qPrintable(a.engine->lastError() ? a.engine->lastError()->debugDescription() : QString()));
        const QStringList lines = m_server->requestLines();
        QCOMPARE(lines.filter("known_objects/sync.json").size(), 1);
        QCOMPARE(lines.filter(QRegularExpression("/lock.json$")).size(), 1);
        QCOMPARE(lines.filter("transactions.json").size(), 2);
        QCOMPARE(serverUser().value("sync_hash").toString(), hashOf(a));
        QVERIFY(cycle(b));
        QCOMPARE(titles(b), titles(a));
        QCOMPARE(hashOf(b), hashOf(a));
    }

    void knownObjectsLoopGuard_data()
    {
        QTest::addColumn<QList<int>>("minutes");
        QTest::addColumn<bool>("looping");
        QTest::newRow("two") << QList<int>{0, 1} << false;
        QTest::newRow("19 minutes") << QList<int>{0, 10, 19} << true;
        QTest::newRow("21 minutes") << QList<int>{0, 10, 21} << false;
        QTest::newRow("four keep three") << QList<int>{0, 30, 40, 45} << true;
    }

    void knownObjectsLoopGuard()
    {
        QFETCH(QList<int>, minutes);
        QFETCH(bool, looping);
        Library a = library();
        const QDateTime start = QDateTime::currentDateTimeUtc();
        for (int m : minutes)
            a.engine->storeKnownObjectsTime(start.addSecs(m * 60));
        QCOMPARE(a.engine->lastKnownObjectTimes().size(), std::min<qsizetype>(3, minutes.size()));
        QCOMPARE(a.engine->areWeLoopingOnKnownObjects(), looping);
    }

    // A paged download broken off on its third page: the first two pages stay
    // applied and recorded, and the next cycle fetches only the rest.
    void pagedDownloadBrokenOff_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("related");
        QTest::newRow("server error") << 500 << false;
        QTest::newRow("unavailable, notes in folders") << 503 << true;
    }

    void pagedDownloadBrokenOff()
    {
        QFETCH(int, status);
        QFETCH(bool, related);
        Library a = library();
        Library b = library();
        a.engine->setEnableChunking(true);
        QList<ObjectRef> folders;
        for (int i = 0; related && i < 20; ++i) {
            folders << a.ctx->insertNewObject("Folder");
            folders.last()->setValues({{"guid", QStringLiteral("PF-%1").arg(i)}, {"name", QString::number(i)}});
        }
        for (int i = 0; i < 330 - folders.size(); ++i) {
            ObjectRef note = a.ctx->insertNewObject("Note");
            note->setValues(
                {{"guid", QStringLiteral("PB-%1").arg(i, 3, 10, QChar('0'))}, {"title", QString::number(i)}});
            if (related)
                note->setValue(u"folder", QVariant::fromValue(folders.at(i % folders.size())));
        }
        QVERIFY_OK(a.ctx->save());
        QVERIFY(cycle(a));
        QVERIFY(!a.engine->lastError());
        QVector<qint64> seqs;
        QStringList guids;
        for (const QVariant& x : serverUser().value("xactions").toList()) {
            seqs << x.toMap().value("seq").toLongLong();
            guids << x.toMap().value("guid").toString();
        }
        QCOMPARE(seqs.size(), 330);

        // Pages 1 and 2 go through (each passes two rule checks), page 3 fails.
        m_server->control("POST", "/_control/delay",
                          {{"method", "GET"}, {"path", "/users/*/batchdownload.json"}, {"seconds", 0}, {"count", 4}});
        m_server->control(
            "POST", "/_control/fail",
            {{"method", "GET"}, {"path", "/users/*/batchdownload.json"}, {"status", status}, {"count", 1}});
        m_server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(b));
        QVERIFY(b.engine->lastError());
        QCOMPARE(m_server->requestLines().filter("batchdownload.json").size(), 3);
        const qint64 highest = b.engine->highestXaction();
        QVERIFY(highest <= seqs.at(199));
        // Without relationships nothing waits for a later page: recorded up to
        // page 2's last one. With them, short of the first transaction still
        // waiting for its destination (the folders come on the last page).
        QCOMPARE(highest, related ? seqs.first() - 1 : seqs.at(199));
        QCOMPARE(titles(b).size(), 200);
        // Everything up to the recorded number is in the store, saved.
        const QStringList present = titles(b).keys() + values(b, "Folder", "name").keys();
        for (qsizetype i = 0; i < seqs.size() && seqs.at(i) <= highest; ++i)
            QVERIFY2(present.contains(guids.at(i)), qPrintable(guids.at(i)));
        // The state on disk says the same.
        restartEngine(b);
        QCOMPARE(b.engine->highestXaction(), highest);

        m_server->control("DELETE", "/_control/requests");
        QVERIFY(cycle(b));
        QVERIFY2(!b.engine->lastError(),
                 qPrintable(b.engine->lastError() ? b.engine->lastError()->debugDescription() : QString()));
        if (!related)
            QCOMPARE(m_server->requestLines().filter("batchdownload.json").size(),
                     3); // 130 left: two pages and the empty one
        QCOMPARE(titles(b), titles(a));
        QCOMPARE(b.engine->highestXaction(), seqs.last());
        QCOMPARE(hashOf(b), hashOf(a));
        if (related) {
            const auto folderOf = [](Library& lib) {
                ManagedObjectContext ctx(lib.coordinator);
                QMap<QString, QString> result;
                const QList<ObjectRef> notes =
                    ctx.fetchObjects(FetchRequest(ctx.coordinator()->model()->entity(u"Note"))).value();
                for (const ObjectRef& note : notes) {
                    const ObjectRef folder = note->value(u"folder").value<ObjectRef>();
                    result.insert(note->value(u"guid").toString(),
                                  folder ? folder->value(u"guid").toString() : QString());
                }
                return result;
            };
            const auto expected = folderOf(a);
            QCOMPARE(expected.value("PB-021"), QStringLiteral("PF-1"));
            QCOMPARE(folderOf(b), expected);
        }
    }

    // A received transaction that cannot be applied fails the batch: the
    // highest transaction number stays, the error is kept.
    void failedReplayKeepsHighestXaction()
    {
        Library a = library();
        a.engine->handleCompletedChangesCommandWithResult({
            {"new_xactions", QVariantList{QVariantMap{{"xaction_type", "INSERT_XACTION"},
                                                      {"xaction_object_type", "TSNote"},
                                                      {"xaction_object_guid", "X-1"},
                                                      {"xaction_object", "\"not json\""}}}},
            {"HIGHEST_XACTION", 99},
            {"SYNC_HASH", "IN_SYNC"},
        });
        QTRY_VERIFY(a.engine->lastError());
        QTRY_VERIFY(!a.engine->syncInProgress());
        QCOMPARE(a.engine->highestXaction(), -1);
        QVERIFY(titles(a).isEmpty());
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestSyncCycle)
#include "tst_synccycle.moc"
