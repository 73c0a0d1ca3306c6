/*
 * Converts between property-list dictionaries, JSON text and length-prefixed frames. Outgoing,
 * contextObject(), replyObject() or messageObject() wraps the content and encodeFrame() adds the
 * prefix to its JSON. Incoming, FrameReader::take() cuts a payload off the received bytes and
 * parseIncoming() checks it through fromJson(). Nothing is kept between calls; the caller owns the
 * buffer, and refused text gives an empty result with the reason.
 */
#include "platform/watch/WatchFrames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

#include <sys/socket.h>
#include <sys/time.h>

namespace watch {

namespace {

// Declared ahead because dictionaries and values convert each other recursively.
QJsonValue toQt(const foundation::Value& value);

QJsonObject toQt(const foundation::Dictionary& dictionary) {
    QJsonObject object;
    for (const auto& [key, value] : dictionary)
        object.insert(QString::fromStdString(key), toQt(value));
    return object;
}

QJsonValue toQt(const foundation::Value& value) {
    if (auto* b = value.ifBool()) return *b;
    if (auto* i = value.ifInteger()) return qint64(*i);
    if (auto* r = value.ifReal()) return *r;
    if (auto* s = value.ifString()) return QString::fromStdString(*s);
    if (auto* a = value.ifArray()) {
        QJsonArray array;
        for (auto& v : *a)
            array.append(toQt(v));
        return array;
    }
    if (auto* d = value.ifDictionary()) return toQt(*d);
    // A value of none of these kinds becomes JSON null.
    return QJsonValue(QJsonValue::Null);
}

// Counts containers, not values: 0 for a plain value, 1 for {}, 2 for {"a":[1]}.
int depthOf(const QJsonValue& value) {
    if (value.isObject()) {
        int deepest = 0;
        for (const auto& v : value.toObject())
            deepest = std::max(deepest, depthOf(v));
        return deepest + 1;
    }
    if (value.isArray()) {
        int deepest = 0;
        for (const auto& v : value.toArray())
            deepest = std::max(deepest, depthOf(v));
        return deepest + 1;
    }
    return 0;
}

foundation::Value fromQt(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // JSON has one number type, so 3.0 becomes the integer 3 while 2.5 stays real. The limit
        // lies just under 2^53 (about 9.007e15), up to which a double holds whole numbers exactly.
        if (std::floor(d) == d && std::abs(d) < 9.0e15) return static_cast<long long>(d);
        return d;
    }
    case QJsonValue::String:
        return value.toString().toStdString();
    case QJsonValue::Array: {
        foundation::Array array;
        for (const auto& v : value.toArray())
            array.push_back(fromQt(v));
        return array;
    }
    case QJsonValue::Object: {
        foundation::Dictionary dictionary;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            dictionary.emplace(it.key().toStdString(), fromQt(it.value()));
        return dictionary;
    }
    default:
        return foundation::Value();
    }
}

} // namespace

FrameReader::Result FrameReader::take(std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < 4) return {};
    // Widened before the shift, as a byte would be promoted to int and could reach its sign bit.
    // Bytes 0, 0, 1, 2 give 258.
    const std::size_t length = (std::size_t(buffer[0]) << 24) | (std::size_t(buffer[1]) << 16) |
                               (std::size_t(buffer[2]) << 8) | std::size_t(buffer[3]);
    // Judged from the prefix alone, before the payload has arrived, so a huge length does not make
    // the buffer grow. The buffer is left as it is: there is no next frame to find, and the caller
    // has to give up the stream.
    if (length > kMaxFrameBytes) return {Kind::oversize, {}};
    if (buffer.size() < 4 + length) return {};
    Result result{Kind::frame, std::string(buffer.begin() + 4, buffer.begin() + 4 + std::ptrdiff_t(length))};
    // What follows the frame stays at the front for the next call; an incomplete frame stays
    // whole.
    buffer.erase(buffer.begin(), buffer.begin() + 4 + std::ptrdiff_t(length));
    return result;
}

std::string toJson(const foundation::Dictionary& object) {
    return QJsonDocument(toQt(object)).toJson(QJsonDocument::Compact).toStdString();
}

void limitSendsUntil(int fd, std::chrono::steady_clock::time_point deadline) {
    // A timeout of zero would mean no limit at all, so a deadline already past still gives 1 ms.
    // 2.5 s left become 2 s and 500000 µs.
    const auto left = std::max<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()),
        std::chrono::milliseconds(1));
    const timeval limit{time_t(left.count() / 1000000), suseconds_t(left.count() % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string encodeFrame(const foundation::Dictionary& object) {
    const std::string json = toJson(object);
    // The length counts the JSON's bytes without the prefix, highest byte first: 258 is sent as 0,
    // 0, 1, 2.
    const std::uint32_t n = std::uint32_t(json.size());
    std::string frame;
    frame.reserve(4 + json.size());
    frame.push_back(char((n >> 24) & 0xff));
    frame.push_back(char((n >> 16) & 0xff));
    frame.push_back(char((n >> 8) & 0xff));
    frame.push_back(char(n & 0xff));
    frame += json;
    return frame;
}

std::optional<foundation::Dictionary> fromJson(const std::string& text, std::string* error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error) *error = "not JSON (" + parseError.errorString().toStdString() + ")";
        return std::nullopt;
    }
    if (!document.isObject()) {
        if (error) *error = "not a JSON object";
        return std::nullopt;
    }
    // Measured before fromQt() builds the nested values; depth 16 passes, 17 is refused.
    if (depthOf(document.object()) > kMaxNesting) {
        if (error) *error = "nested deeper than 16";
        return std::nullopt;
    }
    // fromQt() turns an object into a dictionary, so the pointer is not null; the copy is made
    // before the temporary goes.
    return *fromQt(document.object()).ifDictionary();
}

std::optional<Incoming> parseIncoming(const std::string& payload, std::string* error) {
    auto object = fromJson(payload, error);
    if (!object) return std::nullopt;
    const auto message = object->find("message");
    if (message == object->end() || !message->second.ifDictionary()) {
        if (error) *error = "no \"message\" object";
        return std::nullopt;
    }
    Incoming incoming;
    incoming.message = *message->second.ifDictionary();
    if (const auto id = object->find("replyID"); id != object->end()) {
        // A missing id is allowed and leaves replyID empty; one of the wrong type rejects the
        // frame. 7.0 counts as an integer, since fromJson() has made it one.
        if (!id->second.ifInteger()) {
            if (error) *error = "\"replyID\" is not an integer";
            return std::nullopt;
        }
        incoming.replyID = *id->second.ifInteger();
    }
    return incoming;
}

foundation::Dictionary contextObject(const foundation::Dictionary& context) {
    return {{"applicationContext", context}};
}

foundation::Dictionary replyObject(std::int64_t replyID, const foundation::Dictionary& reply) {
    // Cast to the integer type that fromQt() uses too; std::int64_t can be a different one.
    return {{"replyID", static_cast<long long>(replyID)}, {"reply", reply}};
}

foundation::Dictionary messageObject(const foundation::Dictionary& message, std::int64_t replyID) {
    return {{"message", message}, {"replyID", static_cast<long long>(replyID)}};
}

} // namespace watch
