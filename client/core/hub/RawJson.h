#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QVarLengthArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

namespace velmora::core {

class RawJsonArray;
class RawJsonObject;

// Views of a hub record parsed by simdjson, for the decoders of frequent events that build their
// records straight from the parsed text instead of going through QJsonDocument. A view points into
// the parser's document and is valid only while the handler it was handed to runs.
//
// Every accessor answers what the same access on the QJsonValue/QJsonObject that QJsonDocument
// makes of the same text answers: a missing value is undefined, a field named twice takes its last
// value, numbers are doubles (integers that fit 64 bits stay exact in toJsonValue()).
class RawJsonValue {
public:
    RawJsonValue() = default;

    bool isUndefined() const { return !m_valid; }
    bool isNull() const;
    bool isBool() const;
    bool isDouble() const; // any number, as QJsonValue::isDouble()
    bool isString() const;
    bool isArray() const;
    bool isObject() const;

    bool toBool() const;        // false unless true
    double toDouble() const;    // 0 unless a number
    QString toString() const;   // null unless a string
    // The same text, but a short string equal to one read recently on this thread comes back as
    // a copy of that QString (implicitly shared) instead of a new one: texts that repeat from record
    // to record (the ids of channels and authors, names) are then held once, and decoding them costs
    // a look-up instead of an allocation.
    QString toRepeatedString() const;
    RawJsonArray toArray() const;   // empty unless an array
    RawJsonObject toObject() const; // empty unless an object
    QJsonValue toJsonValue() const;

private:
    friend class RawJsonArray;
    friend class RawJsonObject;
    friend struct RawJsonAccess;
    // A simdjson::dom::element (a document pointer and a tape index), kept opaque so that simdjson's
    // header stays out of every file that decodes records.
    alignas(8) std::byte m_element[16]{};
    bool m_valid = false;
};

class RawJsonArray {
public:
    RawJsonArray() = default;

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    RawJsonValue first() const; // undefined when empty

    class const_iterator {
    public:
        RawJsonValue operator*() const;
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const;
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        friend class RawJsonArray;
        alignas(8) std::byte m_iterator[16]{}; // simdjson::dom::array::iterator
    };
    const_iterator begin() const;
    const_iterator end() const;

    QJsonArray toJsonArray() const;

private:
    friend class RawJsonValue;
    friend struct RawJsonAccess;
    alignas(8) std::byte m_array[16]{}; // simdjson::dom::array
    bool m_valid = false;
};

class RawJsonObject {
public:
    RawJsonObject() = default;

    // The value of the field `key` (its last occurrence), undefined when there is none.
    RawJsonValue value(QLatin1StringView key) const;
    bool contains(QLatin1StringView key) const { return !value(key).isUndefined(); }
    QJsonObject toJsonObject() const;

private:
    friend class RawJsonValue;
    friend struct RawJsonAccess;
    struct Field {
        const char* key;
        qsizetype keySize;
        RawJsonValue value;
    };
    void index() const;

    alignas(8) std::byte m_object[16]{}; // simdjson::dom::object
    bool m_valid = false;
    // The fields in document order, collected on the first look-up: objects of records are looked
    // up field by field, and a scan of this list is far cheaper than walking the tape each time.
    mutable QVarLengthArray<Field, 20> m_fields;
    mutable bool m_indexed = false;
};

// The accessors that record decoders use, over a QJsonObject or a RawJsonObject alike: a decoder
// written once as a template over these reads both the same way. Each one answers what the
// corresponding QJsonObject expression in its comment answers.
template<typename Object>
class JsonFields {
public:
    explicit JsonFields(Object object) : m_object(std::move(object)) {}

    // value(key).isString() ? value(key).toString() : QString()
    QString string(QLatin1StringView key) const { return m_object.value(key).toString(); }
    // The same, for texts that repeat from record to record (see RawJsonValue::toRepeatedString).
    QString repeatedString(QLatin1StringView key) const
    {
        if constexpr (std::is_same_v<Object, RawJsonObject>)
            return m_object.value(key).toRepeatedString();
        else
            return m_object.value(key).toString();
    }
    // value(key).toBool()
    bool boolean(QLatin1StringView key) const { return m_object.value(key).toBool(); }
    // value(key).toDouble()
    double number(QLatin1StringView key) const { return m_object.value(key).toDouble(); }
    // value(key).isString()
    bool isString(QLatin1StringView key) const { return m_object.value(key).isString(); }
    bool contains(QLatin1StringView key) const { return !m_object.value(key).isUndefined(); }
    // value(key).toArray()
    QJsonArray jsonArray(QLatin1StringView key) const { return toQJsonArray(m_object.value(key)); }
    // value(key).isObject() ? value(key).toObject() : nothing
    auto object(QLatin1StringView key) const
    {
        const auto value = m_object.value(key);
        using Nested = JsonFields<decltype(value.toObject())>;
        return value.isObject() ? std::optional<Nested>(Nested(value.toObject())) : std::nullopt;
    }
    // f(item.toObject()) for every item of value(key).toArray() that isObject()
    template<typename F>
    void forEachObject(QLatin1StringView key, F&& f) const
    {
        const auto value = m_object.value(key);
        if (!value.isArray())
            return;
        for (const auto& item : value.toArray())
            if (item.isObject())
                f(JsonFields<decltype(item.toObject())>(item.toObject()));
    }

private:
    static QJsonArray toQJsonArray(const QJsonValue& value) { return value.toArray(); }
    static QJsonArray toQJsonArray(const RawJsonValue& value) { return value.isArray() ? value.toArray().toJsonArray() : QJsonArray(); }

    Object m_object;
};

// A hub event's payload object for handlers that take either form: parsed by simdjson on the fast
// path, or a QJsonObject where the record was decoded by QJsonDocument.
class EventPayload {
public:
    explicit EventPayload(const QJsonObject& json) : m_payload(&json) {}
    explicit EventPayload(const RawJsonObject& raw) : m_payload(&raw) {}

    // Calls f with JsonFields<QJsonObject> or JsonFields<RawJsonObject> and answers what it answers.
    template<typename F>
    decltype(auto) visit(F&& f) const
    {
        if (const auto* raw = std::get_if<const RawJsonObject*>(&m_payload))
            return f(JsonFields<RawJsonObject>(**raw));
        return f(JsonFields<QJsonObject>(*std::get<const QJsonObject*>(m_payload)));
    }
    const QJsonObject* json() const
    {
        const auto* json = std::get_if<const QJsonObject*>(&m_payload);
        return json ? *json : nullptr;
    }
    const RawJsonObject* raw() const
    {
        const auto* raw = std::get_if<const RawJsonObject*>(&m_payload);
        return raw ? *raw : nullptr;
    }

private:
    std::variant<const QJsonObject*, const RawJsonObject*> m_payload;
};

} // namespace velmora::core
