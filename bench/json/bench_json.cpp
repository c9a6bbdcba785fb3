// Reading and writing a 10 MB transaction-shaped JSON document with the sync
// framework's codec, beside QJsonDocument on the same text in the same run.
#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUuid>

#include <cstdio>
#include <functional>

namespace {

// A reply of the transactions request: new_xactions, each one transaction with
// its object as quoted Base64 of zlib data, plus the counters around them.
QVariantMap transactionsReply(qsizetype targetBytes)
{
    // The fixed seed gives the same sizes and contents in each run.
    QRandomGenerator rng(13);
    const char* types[] = {"INSERT_XACTION", "UPDATE_XACTION", "DELETE_XACTION"};
    const char* entities[] = {"Note", "WebBookmark", "Password", "Tag", "FolderCollection"};
    QVariantList xactions;
    qsizetype approximate = 0;
    // The loop ends on an estimate of the JSON size, not on the real one, which main prints after
    // serializing.
    for (int id = 1; approximate < targetBytes; ++id) {
        QByteArray object;
        // Between 40 and 399 random bytes, so the first 16 needed for the GUID below are present
        // in each object.
        for (int i = rng.bounded(40, 400); i > 0; --i)
            object += char(rng.bounded(256));
        const QString guid =
            QStringLiteral("4711:") + QUuid::fromRfc4122(object.left(16)).toString(QUuid::WithoutBraces).toUpper();
        QVariantMap transaction{
            {"xaction_type", types[id % 3]},
            {"xaction_object_type", entities[id % 5]},
            {"xaction_time", "2014-03-05T14:07:09+0100"},
            {"xaction_object_guid", guid},
            {"xaction_object", QStringLiteral("\"") + Tarnquist::base64Encoding(object) + QStringLiteral("\"")},
            {"name", QStringLiteral("Caf\u00e9 notes \u2014 \"draft\" %1/2\n").arg(id)},
            {"client_seq", id * 3},
            {"weight", rng.generateDouble() * 1000},
            {"flagged", id % 7 == 0},
            {"parent", QVariant::fromValue(nullptr)},
        };
        xactions += QVariantMap{{"transaction", transaction}, {"id", id}};
        // About 420 bytes for the keys and short values, plus the Base64 text at four characters
        // for three bytes: an object of 300 bytes adds 820.
        approximate += 420 + object.size() * 4 / 3;
    }
    return {
        {"new_xactions", xactions},
        {"HIGHEST_XACTION", xactions.size()},
        {"SYNC_HASH", "OUT_OF_SYNC"},
        {"refresh_interval", 60},
    };
}

// The best of several runs, in seconds.
double best(int runs, const std::function<void()>& work)
{
    // Larger than any real run, so the first run replaces it. The fastest run is kept because
    // other load on the machine can only add time.
    double fastest = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e9);
    }
    return fastest;
}

// Both rates use the same byte count, so the slowdown is purely the ratio of the times. 10 MB in
// 0.2 s against 0.1 s prints 50.0 MB/s, 100.0 MB/s and 2.00.
void report(const char* figure, double seconds, double baselineSeconds, qsizetype bytes)
{
    const double mb = bytes / 1e6;
    std::printf("%s %.1f MB/s\n", figure, mb / seconds);
    std::printf("%s.qjsondocument %.1f MB/s\n", figure, mb / baselineSeconds);
    std::printf("%s.slowdown %.2f\n", figure, seconds / baselineSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray text = *CJSONDataSerializer::serializer().serializeObject(transactionsReply(11'000'000));
    std::printf("json.document.size %.1f MB\n", text.size() / 1e6);

    QVariant ours;
    QJsonDocument theirs;
    const int runs = 5;
    // The last result of each reader is kept, as the write benchmark below serializes it.
    const double read = best(runs, [&] { ours = *CJSONDeserializer::deserializer().deserialize(text); });
    const double readQt = best(runs, [&] { theirs = QJsonDocument::fromJson(text); });
    // A cheap check that both read the whole document: it compares the number of transactions, not
    // their contents.
    if (ours.toMap().value("new_xactions").toList().size() != theirs.object().value("new_xactions").toArray().size()) {
        std::fprintf(stderr, "the two readers disagree\n");
        return 1;
    }
    report("json.read", read, readQt, text.size());

    QByteArray written, writtenQt;
    // Each writer starts from the structure its own reader built, so no conversion between the two
    // falls into the times.
    const double write = best(runs, [&] { written = *CJSONDataSerializer::serializer().serializeObject(ours); });
    const double writeQt = best(runs, [&] { writtenQt = theirs.toJson(QJsonDocument::Compact); });
    report("json.write", write, writeQt, written.size());
    return 0;
}
