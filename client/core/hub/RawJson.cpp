/*
 * Implements the simdjson-backed views declared in RawJson.h. Each view stores a simdjson handle
 * as 16 opaque bytes that RawJsonAccess copies in and out with memcpy. Every accessor first checks
 * m_valid, so a default-constructed view answers as an undefined value or an empty container.
 * Conversions to QJsonValue, QJsonArray and QJsonObject reproduce what QJsonDocument builds from
 * the same text, objects collect their fields on the first look-up, and toRepeatedString() shares
 * short strings through a per-thread cache.
 */
#include "hub/RawJsonSimd.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace velmora::core {

namespace dom = simdjson::dom;

// The opaque buffers are 16 bytes and filled by memcpy, so each simdjson type must fit and be
// trivially copyable; a change in simdjson's layout stops the build here instead of corrupting
// memory.
static_assert(sizeof(dom::element) == 16 && std::is_trivially_copyable_v<dom::element>);
static_assert(sizeof(dom::array) == 16 && std::is_trivially_copyable_v<dom::array>);
static_assert(sizeof(dom::object) == 16 && std::is_trivially_copyable_v<dom::object>);
static_assert(sizeof(dom::array::iterator) == 16 && std::is_trivially_copyable_v<dom::array::iterator>);

// The one place that turns the opaque storage of the views into simdjson's types and back.
struct RawJsonAccess {
    // memcpy rather than a pointer cast keeps within the language's aliasing rules; the value is
    // default-constructed, then overwritten byte for byte.
    template<typename T>
    static T load(const std::byte (&bytes)[16])
    {
        T value;
        std::memcpy(static_cast<void*>(&value), bytes, sizeof(T));
        return value;
    }
    template<typename T>
    static void store(std::byte (&bytes)[16], const T& value)
    {
        std::memcpy(bytes, static_cast<const void*>(&value), sizeof(T));
    }
    static dom::element element(const RawJsonValue& value) { return load<dom::element>(value.m_element); }
    static RawJsonValue value(const dom::element& element)
    {
        RawJsonValue value;
        store(value.m_element, element);
        // Only views made here are valid; the flag is what separates a real element from an
        // undefined value.
        value.m_valid = true;
        return value;
    }
    static RawJsonArray array(const dom::array& array)
    {
        RawJsonArray result;
        store(result.m_array, array);
        result.m_valid = true;
        return result;
    }
    static RawJsonObject object(const dom::object& object)
    {
        RawJsonObject result;
        store(result.m_object, object);
        result.m_valid = true;
        return result;
    }
};

RawJsonValue rawJsonValue(const dom::element& element) { return RawJsonAccess::value(element); }

namespace {

dom::element_type typeOf(const RawJsonValue& value) { return RawJsonAccess::element(value).type(); }

} // namespace

bool RawJsonValue::isNull() const { return m_valid && typeOf(*this) == dom::element_type::NULL_VALUE; }
bool RawJsonValue::isBool() const { return m_valid && typeOf(*this) == dom::element_type::BOOL; }
bool RawJsonValue::isString() const { return m_valid && typeOf(*this) == dom::element_type::STRING; }
bool RawJsonValue::isArray() const { return m_valid && typeOf(*this) == dom::element_type::ARRAY; }
bool RawJsonValue::isObject() const { return m_valid && typeOf(*this) == dom::element_type::OBJECT; }

bool RawJsonValue::isDouble() const
{
    if (!m_valid)
        return false;
    const dom::element_type type = typeOf(*this);
    // All three numeric kinds count, as QJsonValue::isDouble() is true for integers too.
    return type == dom::element_type::INT64 || type == dom::element_type::UINT64 || type == dom::element_type::DOUBLE;
}

bool RawJsonValue::toBool() const
{
    bool value = false;
    // get_bool() answers an error code, nonzero on failure, so a non-boolean yields false.
    return m_valid && !RawJsonAccess::element(*this).get_bool().get(value) && value;
}

double RawJsonValue::toDouble() const
{
    if (!m_valid)
        return 0;
    const dom::element element = RawJsonAccess::element(*this);
    switch (element.type()) {
    case dom::element_type::INT64:
        // Integers beyond 2^53 lose precision in the conversion, e.g. 2^53 + 1 becomes 2^53.
        return double(int64_t(element));
    case dom::element_type::UINT64:
        return double(uint64_t(element));
    case dom::element_type::DOUBLE:
        return double(element);
    default:
        return 0;
    }
}

QString RawJsonValue::toString() const
{
    std::string_view text;
    // get_string() fails for any non-string, giving a null QString.
    if (!m_valid || RawJsonAccess::element(*this).get_string().get(text))
        return {};
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

namespace {

// A small direct-mapped table of recent short strings by their UTF-8 text: bounded, no growth, and
// a miss simply replaces the slot.
class RepeatedStrings {
public:
    QString get(std::string_view utf8)
    {
        // Empty strings and ones over 64 bytes bypass the table, so only short texts occupy slots.
        if (utf8.empty() || utf8.size() > kMaxBytes)
            return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        // The hash picks one of 256 slots; two texts sharing a slot evict each other, costing only
        // a fresh conversion.
        Slot& slot = m_slots[std::hash<std::string_view>{}(utf8) % kSlots];
        // The stored bytes are compared, not just the hash, so a collision never returns another
        // text's QString.
        if (slot.key.size() != qsizetype(utf8.size()) || std::memcmp(slot.key.constData(), utf8.data(), utf8.size()) != 0) {
            slot.key = QByteArray(utf8.data(), qsizetype(utf8.size()));
            slot.value = QString::fromUtf8(slot.key);
        }
        // A copy of the stored QString shares its data, so the same channel id read in every
        // record is converted once.
        return slot.value;
    }

private:
    static constexpr size_t kMaxBytes = 64;
    static constexpr size_t kSlots = 256;
    struct Slot {
        QByteArray key;
        QString value;
    };
    Slot m_slots[kSlots];
};

} // namespace

QString RawJsonValue::toRepeatedString() const
{
    std::string_view text;
    if (!m_valid || RawJsonAccess::element(*this).get_string().get(text))
        return {};
    // thread_local, so the table needs no locking; each thread keeps its own 256 slots.
    static thread_local RepeatedStrings strings;
    return strings.get(text);
}

RawJsonArray RawJsonValue::toArray() const
{
    dom::array array;
    if (!m_valid || RawJsonAccess::element(*this).get_array().get(array))
        return {};
    return RawJsonAccess::array(array);
}

RawJsonObject RawJsonValue::toObject() const
{
    dom::object object;
    if (!m_valid || RawJsonAccess::element(*this).get_object().get(object))
        return {};
    return RawJsonAccess::object(object);
}

QJsonValue RawJsonValue::toJsonValue() const
{
    if (!m_valid)
        return QJsonValue(QJsonValue::Undefined);
    const dom::element element = RawJsonAccess::element(*this);
    switch (element.type()) {
    case dom::element_type::NULL_VALUE:
        return QJsonValue(QJsonValue::Null);
    case dom::element_type::BOOL:
        return QJsonValue(bool(element));
    case dom::element_type::INT64:
        return QJsonValue(qint64(int64_t(element)));
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: {
        // QJsonDocument stores every number whose value is a whole number that fits 64 bits as an
        // integer, however it was written (2.0, 1e5, -0.0), and the rest as doubles; QJsonArray's
        // and QJsonObject's comparisons tell the two apart.
        const double value = toDouble();
        // Worked cases: 2.0, 1e5 and -0.0 become qint64, 2.5 stays a double; 2^63 fails the
        // exclusive upper bound as qint64 cannot hold it, while -2^63 passes. A UINT64 above the
        // int64 range therefore stays a double.
        if (std::trunc(value) == value && value >= -9223372036854775808.0 && value < 9223372036854775808.0)
            return QJsonValue(qint64(value));
        return QJsonValue(value);
    }
    case dom::element_type::STRING:
        return QJsonValue(toString());
    case dom::element_type::ARRAY:
        return toArray().toJsonArray();
    case dom::element_type::OBJECT:
        return toObject().toJsonObject();
    }
    return QJsonValue(QJsonValue::Undefined);
}

qsizetype RawJsonArray::size() const
{
    return m_valid ? qsizetype(RawJsonAccess::load<dom::array>(m_array).size()) : 0;
}

RawJsonValue RawJsonArray::first() const
{
    const_iterator it = begin();
    return it == end() ? RawJsonValue() : *it;
}

RawJsonArray::const_iterator RawJsonArray::begin() const
{
    const_iterator it;
    // An invalid array leaves begin() and end() both all-zero, so they compare equal and iteration
    // yields nothing.
    if (m_valid)
        RawJsonAccess::store(it.m_iterator, RawJsonAccess::load<dom::array>(m_array).begin());
    return it;
}

RawJsonArray::const_iterator RawJsonArray::end() const
{
    const_iterator it;
    if (m_valid)
        RawJsonAccess::store(it.m_iterator, RawJsonAccess::load<dom::array>(m_array).end());
    return it;
}

RawJsonValue RawJsonArray::const_iterator::operator*() const
{
    return RawJsonAccess::value(*RawJsonAccess::load<dom::array::iterator>(m_iterator));
}

RawJsonArray::const_iterator& RawJsonArray::const_iterator::operator++()
{
    auto it = RawJsonAccess::load<dom::array::iterator>(m_iterator);
    ++it;
    RawJsonAccess::store(m_iterator, it);
    return *this;
}

bool RawJsonArray::const_iterator::operator==(const const_iterator& other) const
{
    // Two iterators are equal when their stored bytes match.
    return std::memcmp(m_iterator, other.m_iterator, sizeof(m_iterator)) == 0;
}

QJsonArray RawJsonArray::toJsonArray() const
{
    QJsonArray result;
    for (const RawJsonValue& item : *this)
        result.append(item.toJsonValue());
    return result;
}

void RawJsonObject::index() const
{
    // Set before the validity test, so an invalid object is not re-examined on each look-up.
    m_indexed = true;
    if (!m_valid)
        return;
    for (const dom::key_value_pair field : RawJsonAccess::load<dom::object>(m_object))
        m_fields.append({field.key.data(), qsizetype(field.key.size()), RawJsonAccess::value(field.value)});
}

RawJsonValue RawJsonObject::value(QLatin1StringView key) const
{
    if (!m_indexed)
        index();
    // From the end: of a field named twice, the last one counts (as QJsonDocument keeps it).
    for (qsizetype i = m_fields.size() - 1; i >= 0; --i) {
        const Field& field = m_fields[i];
        // Keys compare as raw bytes, so a Latin-1 key matches the document's UTF-8 text only when
        // it is plain ASCII.
        if (field.keySize == key.size() && std::memcmp(field.key, key.data(), size_t(key.size())) == 0)
            return field.value;
    }
    return {};
}

QJsonObject RawJsonObject::toJsonObject() const
{
    QJsonObject result;
    if (!m_valid)
        return result;
    // In document order, so that a later field of the same name replaces an earlier one.
    for (const dom::key_value_pair field : RawJsonAccess::load<dom::object>(m_object))
        result.insert(QString::fromUtf8(field.key.data(), qsizetype(field.key.size())),
                      RawJsonAccess::value(field.value).toJsonValue());
    return result;
}

} // namespace velmora::core
