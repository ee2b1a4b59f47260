/*
 * Moves EXIF, XMP, IPTC and ICC blocks between image files: out of JPEG, PNG and TIFF bytes, and
 * into freshly encoded ones. PngBlocks and JpegBlocks cut the raw blocks out, Accept drops those
 * that are over their bounds or unreadable, Prepare rewrites what depends on the new pixels, and
 * Write splices the result into the encoded file. Blocks travel between these steps as plain byte
 * arrays, so parsed Exiv2 objects live only inside one function. The bounds on a block are checked
 * before Exiv2 parses it, because parsing can copy far more than the block's own size. Each entry
 * point that uses Exiv2 calls InitialiseOnce first, since the XMP toolkit's setup is shared by the
 * threads.
 */
#include "metadata.h"
#include "provenance.h"

#include <QDateTime>

#include <QtEndian>

#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace imprimo::metadata {

namespace {

// The XMP toolkit registers namespaces in one global table: the CLI reads and
// writes files on several threads at once.
void InitialiseOnce()
{
    // call_once makes late callers wait until the first has finished, so no thread can reach the
    // parser with the toolkit half set up.
    static std::once_flag once;
    // Static because the toolkit keeps this address and locks through it long after this function
    // has returned.
    static std::mutex xmpLock;
    std::call_once(once, [] {
        // Files in the wild are full of oddities the library would print.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The initialisation is not itself thread-safe, hence the call_once around it; afterwards
        // the callback guards the shared namespace table.
        Exiv2::XmpParser::initialize(
            [](void* data, bool lock) {
                // One callback serves both directions: `lock` tells whether to take or release the
                // mutex that was passed as the data pointer.
                auto* m = static_cast<std::mutex*>(data);
                if (lock)
                    m->lock();
                else
                    m->unlock();
            },
            &xmpLock);
    });
}

const Exiv2::byte* Bytes(const char* data)
{
    return reinterpret_cast<const Exiv2::byte*>(data);
}

// Copies the bytes, so the result outlives the Exiv2 buffer it came from. A zero or negative size
// gives an empty array.
QByteArray ToBytes(const Exiv2::byte* data, long size)
{
    return size > 0 ? QByteArray(reinterpret_cast<const char*>(data), size) : QByteArray();
}

// The length is passed explicitly because several prefixes contain NUL bytes, where a C string
// comparison would stop early. Data shorter than the prefix does not match and is not read.
bool StartsWith(const char* data, qsizetype size, const char* prefix, qsizetype length)
{
    return size >= length && std::memcmp(data, prefix, static_cast<size_t>(length)) == 0;
}

bool StartsWith(QByteArrayView data, const char* prefix, qsizetype length)
{
    return StartsWith(data.data(), data.size(), prefix, length);
}

constexpr char kExifPrefix[] = "Exif\0\0";  // 6 bytes
constexpr char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";  // and a NUL: 29 bytes
constexpr char kXmpExtensionPrefix[] = "http://ns.adobe.com/xmp/extension/";
constexpr char kIccPrefix[] = "ICC_PROFILE";  // and a NUL: 12 bytes
constexpr char kPhotoshopPrefix[] = "Photoshop 3.0";  // and a NUL: 14 bytes
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
// As an array it includes the terminating NUL, so comparing `sizeof kXmpKeyword` bytes matches the
// whole keyword and not a longer one that merely begins the same way.
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr char kRawProfile[] = "Raw profile type ";  // 17 bytes

// One decimal place: 1572864 bytes become "1.5".
QString Mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(1 << 20), 'f', 1);
}

// ---- What a block may cost, judged from its own declarations ----------

// The TIFF structure of an EXIF block as exiv2 walks it: the chain of image
// directories, their Exif, GPS, Interoperability and sub-image directories,
// each directory once. Sums the bytes of every value it would copy.
class ExifCost {
public:
    // Keeps only a pointer and a size, so the block has to outlive this object.
    explicit ExifCost(QByteArrayView tiff)
        : m_p(reinterpret_cast<const uchar*>(tiff.data())), m_n(tiff.size())
    {
    }

    // False when the block is not a TIFF structure.
    bool Walk()
    {
        // The header takes 8 bytes: the byte order mark, the number 42 and the offset of the first
        // directory.
        if (m_n < 8 || !(std::memcmp(m_p, "II", 2) == 0 || std::memcmp(m_p, "MM", 2) == 0))
            return false;
        // Has to be set before the one-argument U16 and U32 are used, since they read in this
        // order.
        m_little = m_p[0] == 'I';
        if (U16(2) != 42)
            return false;
        Directory(U32(4), 0);
        // A maker note is parsed by rules of its maker, into directories of
        // its own: bound it by every place in the block that could be read
        // as an entry, in either byte order, a few directories over.
        if (m_makerNote)
            m_copied += 16 * AnyEntries();
        return true;
    }

    // Meaningful only after Walk has returned true. It is an estimate of bytes copied and can be
    // far larger than the block, as many entries may point at the same place.
    qint64 Copied() const { return m_copied; }

private:
    // Bytes per element for the TIFF types 1 to 13. An unknown type counts as 0, so its declared
    // length adds nothing to the sum.
    static qint64 TypeSize(unsigned type)
    {
        static const qint64 kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        return type < 14 ? kSizes[type] : 0;
    }
    // The forms that take a byte order do not check the range: the caller must know that the bytes
    // lie inside the block.
    quint16 U16(qsizetype at, bool little) const
    {
        return little ? qFromLittleEndian<quint16>(m_p + at) : qFromBigEndian<quint16>(m_p + at);
    }
    quint32 U32(qsizetype at, bool little) const
    {
        return little ? qFromLittleEndian<quint32>(m_p + at) : qFromBigEndian<quint32>(m_p + at);
    }
    // The checked forms read 0 beyond the end. For a directory offset 0 means "none", so a chain
    // that is cut off simply ends.
    quint16 U16(qsizetype at) const { return at + 2 <= m_n ? U16(at, m_little) : 0; }
    quint32 U32(qsizetype at) const { return at + 4 <= m_n ? U32(at, m_little) : 0; }

    // A value's bytes as the parser copies them: those inside the block.
    qint64 ValueBytes(qsizetype entry, bool little) const
    {
        // Multiplied in 64 bits, as a count near 2^32 times 8 bytes would overflow 32. Three
        // rationals (type 5) declare 3 * 8 = 24 bytes.
        const qint64 declared = TypeSize(U16(entry + 2, little)) * qint64(U32(entry + 4, little));
        // Values of up to 4 bytes sit in the entry itself, where larger ones have their offset.
        if (declared <= 4)
            return declared;
        const quint32 offset = U32(entry + 8, little);
        // A value that runs past the end counts only for the part inside: 24 declared bytes
        // starting 10 before the end count as 10. An offset outside the block counts as nothing.
        return offset < quint64(m_n) ? std::min<qint64>(declared, m_n - offset) : 0;
    }

    // Adds up one chain of directories and, by recursion, those its entries point to. The depth
    // limits the nesting, while the loop follows the chain without using more stack.
    void Directory(quint32 offset, int depth)
    {
        // The chain of image directories, followed as a loop.
        for (; offset != 0 && depth < 16; ++m_directories) {
            // An offset already in m_seen ends the chain, which stops directories that point back
            // at each other from being walked for ever. The set is shared by the whole walk, so a
            // directory reached by two routes is counted once.
            if (m_directories > 256 || qint64(offset) + 2 > m_n || !m_seen.insert(offset).second)
                return;
            const int count = U16(offset);
            // Per entry: the object the parser makes, besides the value.
            constexpr qint64 kEntryOverhead = 128;
            for (int i = 0; i < count; ++i) {
                // A directory is a 2-byte count followed by 12-byte entries: one at offset 8 has
                // its entries at 10, 22, 34 and so on.
                const qsizetype entry = qsizetype(offset) + 2 + 12 * qsizetype(i);
                // The count comes from the file and may promise more entries than the block holds.
                // This check also covers the unchecked reads in ValueBytes.
                if (entry + 12 > m_n)
                    return;
                const quint16 tag = U16(entry);
                const quint16 type = U16(entry + 2);
                m_copied += kEntryOverhead + ValueBytes(entry, m_little);
                switch (tag) {
                case 0x8769:  // Exif
                case 0x8825:  // GPS
                case 0xA005:  // Interoperability
                    // For these tags the value field holds the offset of another directory.
                    Directory(U32(entry + 8), depth + 1);
                    break;
                case 0x014A:  // sub-images
                    SubDirectories(entry, depth);
                    break;
                case 0x927C:
                    // Only noted here. Walk adds the cost once at the end, however many maker
                    // notes there are.
                    m_makerNote = true;
                    break;
                // The length of this data stands in another entry, so the whole block is taken as
                // its upper bound.
                case 0x0111:  // strip, tile and thumbnail data: copied once more
                case 0x0144:
                case 0x0201:
                    m_copied += m_n;
                    break;
                default:
                    // Type 13 is the TIFF type for a directory offset, so a tag not listed above
                    // can still lead to further directories.
                    if (type == 13)
                        SubDirectories(entry, depth);
                    break;
                }
            }
            // The offset of the next directory follows the last entry: with 3 entries at offset 8
            // it is read at 8 + 2 + 36 = 46.
            offset = U32(qsizetype(offset) + 2 + 12 * qsizetype(count));
        }
    }

    // Follows an entry that holds one or more directory offsets, going one level deeper for each.
    void SubDirectories(qsizetype entry, int depth)
    {
        // The count is the file's own claim, so it is capped before it drives the loop.
        const quint32 count = std::min<quint32>(U32(entry + 4), 64);
        // A single 4-byte offset fits into the entry and is stored there; two or more are stored
        // elsewhere, and the field says where.
        if (count == 1) {
            Directory(U32(entry + 8), depth + 1);
            return;
        }
        const quint32 at = U32(entry + 8);
        // Widened to 64 bits, so that an offset near 2^32 cannot wrap round and pass the range
        // check.
        for (quint32 i = 0; i < count && qint64(at) + 4 * (i + 1) <= m_n; ++i)
            Directory(U32(qsizetype(at) + 4 * qsizetype(i)), depth + 1);
    }

    // Takes each byte position as the start of a possible entry and adds the value it would
    // declare. The work grows with the size of the block and not with what its entries claim.
    qint64 AnyEntries() const
    {
        qint64 sum = 0;
        for (qsizetype at = 0; at + 12 <= m_n; ++at)
            for (const bool little : {true, false}) {
                // The loop condition keeps 12 bytes available here, as ValueBytes requires.
                const qint64 bytes = ValueBytes(at, little);
                // Smaller values lie inside the entry and point at nothing, so they are left out
                // of this sum.
                if (bytes > 4 && TypeSize(U16(at + 2, little)) != 0)
                    sum += bytes;
            }
        return sum;
    }

    const uchar* m_p;
    qsizetype m_n;
    bool m_little = true;
    bool m_makerNote = false;
    // Compared with its limit before a directory is read, and raised once that directory's entries
    // are done.
    int m_directories = 0;
    qint64 m_copied = 0;
    // Offsets of the directories already entered in this walk.
    std::set<quint32> m_seen;
};

// Empty when the EXIF block (TIFF) is within its bounds, else the warning.
QString ExifRefusal(QByteArrayView tiff)
{
    // Size comes first, so that the walk below only runs over a block of bounded length.
    if (tiff.size() > kMaxExifBytes)
        return QStringLiteral("EXIF left out: the block is %1 MiB (at most %2 MiB are read)")
            .arg(Mebibytes(tiff.size()), Mebibytes(kMaxExifBytes));
    ExifCost cost(tiff);
    // A block that is no TIFF structure yields no warning here; whether it can be used is left to
    // the parser.
    if (cost.Walk() && cost.Copied() > kMaxExifCopyBytes)
        return QStringLiteral("EXIF left out: its entries point at %1 MiB of values (at most %2 MiB are read)")
            .arg(Mebibytes(cost.Copied()), Mebibytes(kMaxExifCopyBytes));
    return QString();
}

// Elements and attributes, counted generously: every tag that opens and
// every '='.
int XmpProperties(QByteArrayView packet)
{
    // For `<a b="1"></a>` the result is 2: one for the opening tag and one for the '='. Closing
    // tags, processing instructions and comments do not count, but a '=' inside text does, so the
    // number errs upwards.
    int count = 0;
    const char* p = packet.data();
    const qsizetype n = packet.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == '=')
            ++count;
        else if (p[i] == '<' && i + 1 < n && p[i + 1] != '/' && p[i + 1] != '?' && p[i + 1] != '!')
            ++count;
    }
    return count;
}

// The text is scanned only once its size is known to be within bounds. An empty string means the
// packet may be parsed.
QString XmpRefusal(QByteArrayView packet)
{
    if (packet.size() > kMaxXmpBytes)
        return QStringLiteral("XMP left out: the packet is %1 MiB (at most %2 MiB are read)")
            .arg(Mebibytes(packet.size()), Mebibytes(kMaxXmpBytes));
    const int properties = XmpProperties(packet);
    if (properties > kMaxXmpProperties)
        return QStringLiteral("XMP left out: the packet has %1 properties (at most %2 are read)")
            .arg(properties)
            .arg(kMaxXmpProperties);
    return QString();
}

QString IptcRefusal(QByteArrayView iptc)
{
    if (iptc.size() > kMaxIptcBytes)
        return QStringLiteral("IPTC left out: the block is %1 MiB (at most %2 MiB are read)")
            .arg(Mebibytes(iptc.size()), Mebibytes(kMaxIptcBytes));
    return QString();
}

QString IccRefusal(QByteArrayView icc)
{
    if (icc.size() > kMaxIccBytes)
        return QStringLiteral("colour profile left out: it is over %1 MiB").arg(Mebibytes(kMaxIccBytes));
    return QString();
}

// A profile whose header states its own size and signature; anything else
// would be written back as a broken profile.
bool SoundIcc(QByteArrayView icc)
{
    // An ICC header is 128 bytes long, with the profile's size as a big-endian number at offset 0
    // and the signature "acsp" at offset 36. The length test comes first, as it covers both reads.
    return icc.size() >= 128 && qFromBigEndian<quint32>(icc.data()) == quint32(icc.size())
        && std::memcmp(icc.data() + 36, "acsp", 4) == 0;
}

// ---- Parsing, once a block is within its bounds ----------------------

// For a block already checked against its bounds (Accept has just done it).
bool ParseExif(const QByteArray& tiff, Exiv2::ExifData* exif, Exiv2::ByteOrder* order)
{
    *order = Exiv2::ExifParser::decode(*exif, Bytes(tiff.constData()), static_cast<uint32_t>(tiff.size()));
    // A block that parses but yields no tags is treated like one that cannot be read.
    return !exif->empty();
}

bool ParseXmp(const QByteArray& packet, Exiv2::XmpData* xmp)
{
    if (Exiv2::XmpParser::decode(*xmp, packet.toStdString()) == 0)
        return true;
    // A failed decode may have left some properties behind; they must not be mistaken for the
    // packet's content.
    xmp->clear();
    return false;
}

// Checks and parses in one step, for callers whose block has not just passed Accept. An empty,
// refused or tagless block gives false. Exiv2 may still throw, so the calls sit inside a try
// block.
bool DecodeExif(const QByteArray& tiff, Exiv2::ExifData* exif, Exiv2::ByteOrder* order)
{
    return !tiff.isEmpty() && ExifRefusal(tiff).isEmpty() && ParseExif(tiff, exif, order);
}

bool DecodeXmp(const QByteArray& packet, Exiv2::XmpData* xmp)
{
    return !packet.isEmpty() && XmpRefusal(packet).isEmpty() && ParseXmp(packet, xmp);
}

QByteArray EncodeExif(const Exiv2::ExifData& exif, Exiv2::ByteOrder order)
{
    Exiv2::Blob blob;
    // An order the parser could not determine falls back to little-endian, since the encoder needs
    // a definite one.
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, exif);
    return ToBytes(blob.data(), static_cast<long>(blob.size()));
}

QByteArray EncodeXmp(const Exiv2::XmpData& xmp)
{
    std::string packet;
    // An empty set gives an empty array, which the writers take as "no XMP block", and so does a
    // failed encoding.
    if (xmp.empty() || Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
        return QByteArray();
    return QByteArray::fromStdString(packet);
}

// The EXIF orientation from 1 to 8. A missing, empty or out-of-range value gives 1, which means
// upright, so callers can use the result without checking it.
int OrientationOf(const Exiv2::ExifData& exif)
{
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() == 0)
        return 1;
    const long value = it->toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// ---- Blocks out of a file's segments and chunks ----------------------

// Inflates a zlib stream, stopping one byte past `limit` so that the
// caller sees the block is over its bound without inflating the rest.
QByteArray Inflate(QByteArrayView data, qsizetype limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return QByteArray();
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK && out.size() <= limit) {
        const qsizetype at = out.size();
        // The buffer starts at 64 KiB and then doubles: 65536, 131072, 262144. The second term
        // caps the last step so that the output ends at limit + 1 bytes at most.
        const qsizetype step = std::min<qsizetype>(std::max<qsizetype>(at, 65536), limit + 1 - at);
        out.resize(at + step);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = static_cast<uInt>(step);
        status = inflate(&z, Z_NO_FLUSH);
        // Drops the part of the step that zlib did not fill, so that out.size() is again the
        // number of real bytes before the loop tests it.
        out.resize(out.size() - qsizetype(z.avail_out));
        if (status == Z_OK && z.avail_out != 0 && z.avail_in == 0)
            break;  // cut short
        if (step == 0)
            break;
    }
    inflateEnd(&z);
    // Output over the limit is returned although the stream has not ended, because its size is
    // what tells the caller to refuse it. A damaged or truncated stream within the limit gives an
    // empty array.
    return status == Z_STREAM_END || out.size() > limit ? out : QByteArray();
}

// The IPTC records in Photoshop image resources (resource 0x0404).
QByteArray IptcFromResources(QByteArrayView data)
{
    const auto* p = reinterpret_cast<const uchar*>(data.data());
    const qsizetype n = data.size();
    qsizetype at = 0;
    // A resource needs at least 12 bytes: "8BIM", a 2-byte id, an empty name in 2 bytes and a
    // 4-byte size.
    while (at + 12 <= n) {
        if (std::memcmp(p + at, "8BIM", 4) != 0)
            return QByteArray();
        const quint16 id = qFromBigEndian<quint16>(p + at + 4);
        // The name is a length byte followed by its characters, padded to an even total. An empty
        // name gives 1 + 0, padded to 2; one of 4 characters gives 5, padded to 6.
        qsizetype name = 1 + p[at + 6];
        name += name % 2;
        at += 6 + name;
        if (at + 4 > n)
            return QByteArray();
        const quint32 size = qFromBigEndian<quint32>(p + at);
        at += 4;
        // Compared with the bytes that are left instead of being added to `at`, so a huge size
        // cannot overflow the position.
        if (size > quint64(n - at))
            return QByteArray();
        if (id == 0x0404)
            return QByteArray(data.data() + at, qsizetype(size));
        // The stored size leaves out the padding byte: after 5 bytes of data the next resource
        // begins 6 bytes on.
        at += qsizetype(size) + qsizetype(size % 2);
    }
    return QByteArray();
}

// ImageMagick's hexadecimal text: "\nNAME\n  LENGTH\nHEX...", decoded up
// to one byte past `limit`.
QByteArray RawProfile(QByteArrayView text, qsizetype limit)
{
    qsizetype at = 0;
    const qsizetype n = text.size();
    // Skips leading newlines and then the text up to the next one, leaving `at` on that newline.
    const auto skipLine = [&] {
        while (at < n && text[at] == '\n')
            ++at;
        while (at < n && text[at] != '\n')
            ++at;
    };
    skipLine();  // the name
    qint64 length = 0;
    while (at < n && (text[at] == '\n' || text[at] == ' '))
        ++at;
    // Stops taking digits as soon as the number exceeds the limit, which keeps a long run of
    // digits from overflowing it.
    while (at < n && text[at] >= '0' && text[at] <= '9' && length <= limit)
        length = length * 10 + (text[at++] - '0');
    length = std::min<qint64>(length, limit + 1);
    QByteArray out;
    // Reserves no more than the remaining text can yield, at two digits a byte, whatever length
    // the profile claims.
    out.reserve(qsizetype(std::min<qint64>(length, (n - at) / 2)));
    int high = -1;
    // Pairs up hexadecimal digits and ignores other characters, such as the line breaks: "4d\n4D"
    // gives the two bytes "MM". A single digit left at the end is dropped.
    for (; at < n && out.size() < length; ++at) {
        const char c = text[at];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.append(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// When a file holds several blocks of a kind, the first that is not empty wins; later ones do not
// replace it.
void SetOnce(QByteArray* block, QByteArray value)
{
    if (block->isEmpty())
        *block = std::move(value);
}

// Blocks are kept as bare TIFF structures, but some sources put the JPEG prefix in front. Left in
// place, it would hide the byte order mark from the parser.
QByteArray WithoutExifPrefix(QByteArray exif)
{
    if (StartsWith(exif, kExifPrefix, 6))
        exif.remove(0, 6);
    return exif;
}

// A PNG text chunk's keyword and its text, inflated when compressed.
bool PngText(const char* type, QByteArrayView body, QByteArray* keyword, QByteArray* text, qsizetype limit)
{
    // The keyword ends at the first NUL. A missing NUL or an empty keyword makes the chunk
    // unusable.
    const qsizetype nul = body.indexOf('\0');
    if (nul <= 0)
        return false;
    *keyword = QByteArray(body.data(), nul);
    QByteArrayView rest = body.sliced(nul + 1);
    if (std::memcmp(type, "tEXt", 4) == 0) {
        *text = rest.toByteArray().left(limit + 1);
        return true;
    }
    if (std::memcmp(type, "zTXt", 4) == 0) {
        // The byte after the keyword is the compression method, and 0 (deflate) is the only one
        // PNG defines.
        if (rest.isEmpty() || rest[0] != 0)
            return false;
        *text = Inflate(rest.sliced(1), limit);
        return !text->isEmpty();
    }
    // iTXt: compression flag and method, language and translated keyword.
    if (rest.size() < 2)
        return false;
    const bool compressed = rest[0] != 0;
    rest = rest.sliced(2);
    // The language and the translated keyword are each ended by a NUL and are skipped whatever
    // they contain; the text begins after the second.
    for (int skip = 0; skip < 2; ++skip) {
        const qsizetype end = rest.indexOf('\0');
        if (end < 0)
            return false;
        rest = rest.sliced(end + 1);
    }
    *text = compressed ? Inflate(rest, limit) : rest.toByteArray().left(limit + 1);
    return !text->isEmpty();
}

}  // namespace

// Expects four readable bytes, with no terminating NUL needed.
bool IsPngMetadataChunk(const char* type)
{
    for (const char* kind : {"eXIf", "iCCP", "tEXt", "zTXt", "iTXt"})
        if (std::memcmp(type, kind, 4) == 0)
            return true;
    return false;
}

// Sorts one chunk's body into the matching block, and can be called chunk by chunk without the
// whole file in memory. Chunks of other types, other text and unreadable ones leave `blocks`
// unchanged.
void AddPngChunk(const char* type, QByteArrayView body, ImageMetadata* blocks)
{
    if (body.size() > kMaxPngMetadataChunk)
        return;
    if (std::memcmp(type, "eXIf", 4) == 0) {
        SetOnce(&blocks->exif, WithoutExifPrefix(body.toByteArray().left(kMaxExifBytes + 1)));
        return;
    }
    if (std::memcmp(type, "iCCP", 4) == 0) {
        // exiv2 itself writes an empty name.
        const qsizetype nul = body.indexOf('\0');
        // After the profile name and its NUL comes the method byte, 0 for deflate, and then the
        // zlib stream. Inflate may return one byte over the bound, which lets IccRefusal report
        // the profile instead of it being cut short unnoticed.
        if (nul >= 0 && nul + 2 <= body.size() && body[nul + 1] == 0)
            SetOnce(&blocks->icc, Inflate(body.sliced(nul + 2), kMaxIccBytes));
        return;
    }
    const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0
        || std::memcmp(type, "iTXt", 4) == 0;
    if (!text)
        return;
    // The keyword first, so that other text is never inflated.
    if (!StartsWith(body, kXmpKeyword, sizeof kXmpKeyword) && !StartsWith(body, kRawProfile, 17))
        return;
    QByteArray keyword;
    QByteArray value;
    // Hexadecimal text takes two characters a byte.
    if (!PngText(type, body, &keyword, &value, 2 * kMaxExifBytes + 4096))
        return;
    if (keyword == kXmpKeyword) {
        SetOnce(&blocks->xmp, value.left(kMaxXmpBytes + 1));
        return;
    }
    // What follows the 17 characters of "Raw profile type " names the kind, compared without
    // regard to case.
    const QByteArray kind = keyword.mid(17).toLower();
    if (kind == "exif" || kind == "app1")
        SetOnce(&blocks->exif, WithoutExifPrefix(RawProfile(value, kMaxExifBytes + 6)));
    else if (kind == "xmp")
        SetOnce(&blocks->xmp, RawProfile(value, kMaxXmpBytes));
    else if (kind == "iptc") {
        // The 14 extra bytes leave room for the Photoshop prefix, so that removing it does not
        // bring an oversized block back under its bound.
        const QByteArray raw = RawProfile(value, kMaxIptcBytes + 14);
        const QByteArray resources = StartsWith(raw, kPhotoshopPrefix, 14) ? raw.mid(14) : raw;
        // IPTC records begin with the byte 0x1C. A profile that starts so is the bare IPTC block;
        // otherwise the records are looked for among Photoshop resources.
        SetOnce(&blocks->iptc, raw.startsWith('\x1C') ? raw : IptcFromResources(resources));
    }
}

// Collects the metadata blocks of a whole PNG in memory. A chunk that runs past the end stops the
// walk, and what was found before it is kept. Checksums are not verified.
ImageMetadata PngBlocks(const QByteArray& png)
{
    ImageMetadata out;
    if (!png.startsWith(kPngSignature))
        return out;
    const auto* p = reinterpret_cast<const uchar*>(png.constData());
    const qsizetype n = png.size();
    qsizetype at = 8;
    while (at + 12 <= n) {
        const quint32 length = qFromBigEndian<quint32>(p + at);
        // The loop condition guarantees the 12 bytes of length, type and checksum, so the
        // subtraction cannot go below zero.
        if (length > quint64(n - at - 12))
            break;
        const char* type = png.constData() + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
        AddPngChunk(type, QByteArrayView(type + 4, qsizetype(length)), &out);
        at += 12 + qsizetype(length);
    }
    return out;
}

// Collects the metadata blocks from the segments before the scan. The first EXIF, XMP and IPTC
// segments count, while an ICC profile is put together from all its pieces or left out.
ImageMetadata JpegBlocks(const QByteArray& jpeg)
{
    ImageMetadata out;
    if (!jpeg.startsWith("\xFF\xD8"))
        return out;
    const auto* p = reinterpret_cast<const uchar*>(jpeg.constData());
    const qsizetype n = jpeg.size();
    // Ordered by sequence number, so the pieces may arrive in any order. The views point into
    // `jpeg` and are copied only once the set is complete.
    std::map<int, QByteArrayView> iccPieces;
    int iccCount = 0;
    bool iccConsistent = true;
    qsizetype at = 2;
    while (at + 2 <= n && p[at] == 0xFF) {
        const uchar marker = p[at + 1];
        if (marker == 0xFF) {  // a fill byte
            ++at;
            continue;
        }
        // These markers stand alone, with no length field after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9 || at + 4 > n)
            break;
        // The length counts its own two bytes but not the marker, so the body is length - 2 bytes
        // long and the next segment begins at 2 + length.
        const qsizetype length = (qsizetype(p[at + 2]) << 8) | p[at + 3];
        if (length < 2 || at + 2 + length > n)
            break;
        const QByteArrayView body(jpeg.constData() + at + 4, length - 2);
        if (marker == 0xE1 && StartsWith(body, kExifPrefix, 6)) {
            SetOnce(&out.exif, body.sliced(6).toByteArray());
        } else if (marker == 0xE1 && StartsWith(body, kXmpPrefix, 29)) {
            SetOnce(&out.xmp, body.sliced(29).toByteArray());
        } else if (marker == 0xE2 && StartsWith(body, kIccPrefix, 12) && body.size() >= 14) {
            // Read as unsigned: with a signed char, piece 200 would come out negative and the
            // profile would be dropped.
            const int sequence = uchar(body[12]);
            const int count = uchar(body[13]);
            // The pieces must agree on one total, number themselves within it and not repeat;
            // emplace reports a duplicate. One piece that breaks this rules out the profile for
            // good.
            iccConsistent &= sequence >= 1 && sequence <= count && (iccCount == 0 || iccCount == count)
                && iccPieces.emplace(sequence, body.sliced(14)).second;
            iccCount = count;
        } else if (marker == 0xED && StartsWith(body, kPhotoshopPrefix, 14)) {
            SetOnce(&out.iptc, IptcFromResources(body.sliced(14)));
        }
        at += 2 + length;
    }
    // Distinct numbers from 1 to iccCount, and as many of them as iccCount, mean that no piece is
    // missing. A partial profile is not passed on.
    if (iccConsistent && iccCount > 0 && int(iccPieces.size()) == iccCount) {
        for (const auto& [sequence, piece] : iccPieces)
            out.icc.append(piece);
    }
    return out;
}

// Decides which raw blocks are kept. One over its bound adds a warning, while one within bounds
// that cannot be parsed is dropped without any. Each kind has its own try block, so damage in one
// does not cost the others. What is kept is the original bytes, not a re-encoding.
Accepted Accept(const ImageMetadata& blocks)
{
    Accepted out;
    InitialiseOnce();
    if (!blocks.exif.isEmpty()) {
        const QString why = ExifRefusal(blocks.exif);
        if (!why.isEmpty()) {
            out.warnings << why;
        } else {
            try {
                Exiv2::ExifData exif;
                Exiv2::ByteOrder order = Exiv2::littleEndian;
                if (ParseExif(blocks.exif, &exif, &order)) {
                    // Read here while the block is parsed anyway, which saves the caller a second
                    // decode.
                    out.orientation = OrientationOf(exif);
                    out.kept.exif = blocks.exif;
                }
            } catch (...) {
                // A damaged block costs the metadata, not the image.
            }
        }
    }
    if (!blocks.xmp.isEmpty()) {
        const QString why = XmpRefusal(blocks.xmp);
        if (!why.isEmpty()) {
            out.warnings << why;
        } else {
            try {
                Exiv2::XmpData xmp;
                if (ParseXmp(blocks.xmp, &xmp))
                    out.kept.xmp = blocks.xmp;
            } catch (...) {
            }
        }
    }
    if (!blocks.iptc.isEmpty()) {
        const QString why = IptcRefusal(blocks.iptc);
        if (!why.isEmpty()) {
            out.warnings << why;
        } else {
            try {
                Exiv2::IptcData iptc;
                if (Exiv2::IptcParser::decode(iptc, Bytes(blocks.iptc.constData()), static_cast<uint32_t>(blocks.iptc.size())) == 0
                    && !iptc.empty())
                    out.kept.iptc = blocks.iptc;
            } catch (...) {
            }
        }
    }
    // The profile needs no Exiv2: its size and header decide.
    if (!blocks.icc.isEmpty()) {
        const QString why = IccRefusal(blocks.icc);
        if (!why.isEmpty())
            out.warnings << why;
        else if (SoundIcc(blocks.icc))
            out.kept.icc = blocks.icc;
    }
    return out;
}

// Takes a bare TIFF structure without the "Exif" prefix. A block that is empty, over its bounds or
// damaged gives 1, so no exception reaches the caller.
int ExifOrientation(QByteArrayView tiff)
{
    if (tiff.isEmpty())
        return 1;
    InitialiseOnce();
    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        return DecodeExif(tiff.toByteArray(), &exif, &order) ? OrientationOf(exif) : 1;
    } catch (...) {
        return 1;
    }
}

namespace {

// The tag's value as text without surrounding blanks, or an empty string when the tag is missing.
// ReadProvenance takes an empty result as leave to ask XMP instead.
QString ExifText(const Exiv2::ExifData& exif, const char* key)
{
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? QString() : QString::fromStdString(found->toString()).trimmed();
}

// A language alternative's default, or the first item of a sequence.
QString XmpText(const Exiv2::XmpData& xmp, const char* key)
{
    const auto found = xmp.findKey(Exiv2::XmpKey(key));
    if (found == xmp.end())
        return {};
    const Exiv2::Value& value = found->value();
    if (value.typeId() == Exiv2::langAlt)
        return QString::fromStdString(static_cast<const Exiv2::LangAltValue&>(value).toString("x-default")).trimmed();
    return QString::fromStdString(value.count() > 0 ? value.toString(0) : value.toString()).trimmed();
}

}  // namespace

// EXIF is read first and XMP fills only the fields still empty. Blocks over their bounds are
// skipped, and a failure in one block leaves the other to be read.
Provenance ReadProvenance(const ImageMetadata& blocks)
{
    Provenance p;
    InitialiseOnce();
    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        if (DecodeExif(blocks.exif, &exif, &order)) {
            p.creator = ExifText(exif, "Exif.Image.Artist");
            p.copyright = ExifText(exif, "Exif.Image.Copyright");
            // "2024:05:01 10:20:30"
            const QString taken = ExifText(exif, "Exif.Photo.DateTimeOriginal");
            // Turns the EXIF form into ISO 8601: "2024:05:01 10:20:30" becomes
            // "2024-05-01T10:20:30". Anything that is not a valid date, such as a field of zeros,
            // leaves `captured` empty so that XMP may supply it.
            const QDateTime time = QDateTime::fromString(taken, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
            if (time.isValid())
                p.captured = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        }
    } catch (...) {
    }
    try {
        Exiv2::XmpData xmp;
        if (DecodeXmp(blocks.xmp, &xmp)) {
            if (p.creator.isEmpty())
                p.creator = XmpText(xmp, "Xmp.dc.creator");
            if (p.copyright.isEmpty())
                p.copyright = XmpText(xmp, "Xmp.dc.rights");
            if (p.captured.isEmpty())
                p.captured = XmpText(xmp, "Xmp.exif.DateTimeOriginal");
        }
    } catch (...) {
    }
    return p;
}

// Takes the body of an APP1 segment, prefix included. APP1 also carries XMP, so a body without the
// EXIF prefix gives 1.
int ExifOrientation(const char* app1, qsizetype size)
{
    if (!StartsWith(app1, size, kExifPrefix, 6))
        return 1;
    return ExifOrientation(QByteArrayView(app1 + 6, size - 6));
}

namespace {

// Sets an XMP property that is already there; returns whether it was.
bool UpdateXmp(Exiv2::XmpData* xmp, const char* key, const std::string& value)
{
    const auto it = xmp->findKey(Exiv2::XmpKey(key));
    if (it == xmp->end())
        return false;
    it->setValue(value);
    return true;
}

// With `always` false it corrects a tag that is there but adds none; with `always` true it adds a
// missing one too.
void UpdateExifDimension(Exiv2::ExifData* exif, const char* key, int value, bool always)
{
    const auto it = exif->findKey(Exiv2::ExifKey(key));
    if (it == exif->end() && !always)
        return;
    (*exif)[key] = static_cast<uint32_t>(value);
}

// Removes every copy of a tag; returns whether there was one. A file may
// hold two Orientation tags, and viewers read either.
template <class Data, class Key>
bool EraseAll(Data* data, const Key& key)
{
    bool had = false;
    // Erasing invalidates the iterator, so each round searches again from the key. It ends because
    // every round removes one entry.
    for (auto it = data->findKey(key); it != data->end(); it = data->findKey(key)) {
        data->erase(it);
        had = true;
    }
    return had;
}

}  // namespace

// The limit counts UTF-8 bytes, not characters: "©" alone takes 2. An empty result means the
// notice fits.
QString CopyrightRefusal(const QString& copyright)
{
    const qsizetype bytes = copyright.toUtf8().size();
    if (bytes <= kMaxCopyrightBytes)
        return QString();
    return QStringLiteral("the copyright notice is %1 bytes long: at most %2 bytes (UTF-8) fit every format")
        .arg(bytes)
        .arg(kMaxCopyrightBytes);
}

ImageMetadata Prepare(const WriteRequest& request)
{
    ImageMetadata out;
    InitialiseOnce();
    const ImageMetadata empty;
    const ImageMetadata& kept = request.metadata && !request.strip ? *request.metadata : empty;
    const std::string copyright = request.copyright.toStdString();

    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        const bool had = DecodeExif(kept.exif, &exif, &order);
        if (had || !copyright.empty()) {
            // The embedded thumbnail was made from the source's pixels and need not match those
            // being written.
            Exiv2::ExifThumb(exif).erase();
            UpdateExifDimension(&exif, "Exif.Image.ImageWidth", request.width, false);
            UpdateExifDimension(&exif, "Exif.Image.ImageLength", request.height, false);
            UpdateExifDimension(&exif, "Exif.Photo.PixelXDimension", request.width, had);
            UpdateExifDimension(&exif, "Exif.Photo.PixelYDimension", request.height, had);
            // The pixels are stored upright.
            EraseAll(&exif, Exiv2::ExifKey("Exif.Image.Orientation"));
            // One fresh tag replaces however many were there. A leftover value such as 6 would
            // make viewers turn the upright pixels again.
            exif["Exif.Image.Orientation"] = uint16_t(1);
            if (!copyright.empty()) {
                EraseAll(&exif, Exiv2::ExifKey("Exif.Image.Copyright"));
                exif["Exif.Image.Copyright"] = copyright;
            }
            out.exif = EncodeExif(exif, order);
        }
    } catch (...) {
        // Leaves no half-built block for the writers.
        out.exif.clear();
    }

    try {
        Exiv2::XmpData xmp;
        const bool had = DecodeXmp(kept.xmp, &xmp);
        if (had || !copyright.empty()) {
            const std::string w = std::to_string(request.width);
            const std::string h = std::to_string(request.height);
            UpdateXmp(&xmp, "Xmp.exif.PixelXDimension", w);
            UpdateXmp(&xmp, "Xmp.exif.PixelYDimension", h);
            UpdateXmp(&xmp, "Xmp.tiff.ImageWidth", w);
            UpdateXmp(&xmp, "Xmp.tiff.ImageLength", h);
            // Unlike in EXIF, the orientation is written back only if the packet had one.
            if (EraseAll(&xmp, Exiv2::XmpKey("Xmp.tiff.Orientation")))
                xmp["Xmp.tiff.Orientation"] = "1";
            if (!copyright.empty()) {
                const Exiv2::XmpKey key("Xmp.dc.rights");
                EraseAll(&xmp, key);
                // Dublin Core defines rights as a language alternative, so the notice goes in as
                // its "x-default" entry and not as plain text, which is also where XmpText looks
                // for it.
                Exiv2::LangAltValue rights;
                rights.value_["x-default"] = copyright;
                xmp.add(key, &rights);
            }
            out.xmp = EncodeXmp(xmp);
        }
    } catch (...) {
        out.xmp.clear();
    }

    if (IptcRefusal(kept.iptc).isEmpty())
        out.iptc = kept.iptc;
    // The encoders write RGB samples only: a grey or CMYK photo's profile
    // would describe colours the file no longer holds.
    if (IccRefusal(kept.icc).isEmpty() && kept.icc.size() >= 20 && kept.icc.mid(16, 4) == "RGB ")
        out.icc = kept.icc;
    return out;
}

namespace {

// Callers must keep prefix and data within kMaxSegmentData, since the length has only 16 bits.
void AppendSegment(QByteArray* out, uchar marker, const char* prefix, qsizetype prefixSize,
    const char* data, qsizetype size)
{
    // Counts itself but not the marker: a 6-byte prefix and 100 bytes of data give 108, stored as
    // 0x00 0x6C.
    const qsizetype length = 2 + prefixSize + size;
    const char head[4] = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
        static_cast<char>(length & 0xFF)};
    out->append(head, 4);
    out->append(prefix, prefixSize);
    out->append(data, size);
}

constexpr qsizetype kMaxSegmentData = 65533;  // a segment's length field counts itself

// The blocks as a run of JPEG segments. EXIF, XMP or IPTC too large for a single segment is left
// out whole, since a cut block would be unreadable; only the ICC profile is spread over several.
QByteArray JpegSegments(const ImageMetadata& blocks)
{
    QByteArray out;
    if (!blocks.exif.isEmpty() && blocks.exif.size() <= kMaxSegmentData - 6)
        AppendSegment(&out, 0xE1, kExifPrefix, 6, blocks.exif.constData(), blocks.exif.size());
    if (!blocks.xmp.isEmpty() && blocks.xmp.size() <= kMaxSegmentData - 29)
        AppendSegment(&out, 0xE1, kXmpPrefix, 29, blocks.xmp.constData(), blocks.xmp.size());
    if (!blocks.icc.isEmpty()) {
        // In numbered pieces of at most 65519 bytes, at most 255 of them.
        constexpr qsizetype piece = kMaxSegmentData - 14;
        // Rounds up: a profile of 130000 bytes gives 2 pieces, of 65519 and 64481 bytes.
        const qsizetype count = (blocks.icc.size() + piece - 1) / piece;
        // The number and the total are single bytes in the prefix, so with more than 255 pieces
        // the loop writes nothing at all.
        for (qsizetype i = 0; count <= 255 && i < count; ++i) {
            char prefix[14];
            std::memcpy(prefix, kIccPrefix, 12);
            // Pieces are numbered from 1, as JpegBlocks checks when reading them back.
            prefix[12] = static_cast<char>(i + 1);
            prefix[13] = static_cast<char>(count);
            const qsizetype at = i * piece;
            AppendSegment(&out, 0xE2, prefix, 14, blocks.icc.constData() + at,
                std::min(piece, blocks.icc.size() - at));
        }
    }
    if (!blocks.iptc.isEmpty()) {
        // One Photoshop image resource, 0x0404, with an empty name.
        QByteArray resource("8BIM\x04\x04\0\0", 8);
        char size[4];
        qToBigEndian<quint32>(static_cast<quint32>(blocks.iptc.size()), size);
        resource.append(size, 4);
        resource.append(blocks.iptc);
        // Resources are padded to an even length, but the size stored above leaves the padding
        // out: 5 bytes of IPTC make 17, padded to 18.
        if (resource.size() % 2)
            resource.append('\0');
        if (resource.size() <= kMaxSegmentData - 14)
            AppendSegment(&out, 0xED, kPhotoshopPrefix, 14, resource.constData(), resource.size());
    }
    return out;
}

// Whether a segment before the scan is one of the blocks this file manages.
bool IsMetadataSegment(uchar marker, const char* data, qsizetype size)
{
    switch (marker) {
    case 0xE1:
        // XMP extension segments go too: they continue a main packet that is being replaced and
        // would be left without it.
        return StartsWith(data, size, kExifPrefix, 6) || StartsWith(data, size, kXmpPrefix, 29)
            || StartsWith(data, size, kXmpExtensionPrefix, sizeof kXmpExtensionPrefix);
    case 0xE2:
        return StartsWith(data, size, kIccPrefix, 12);
    case 0xED:
        return StartsWith(data, size, kPhotoshopPrefix, 14);
    default:
        return false;
    }
}

// Copies the header segments except the old metadata, puts the new blocks in once, and carries the
// rest over unchanged. Write has already checked that the data starts with the two SOI bytes,
// which are copied unread.
bool WriteJpeg(QByteArray* encoded, const ImageMetadata& blocks)
{
    // A reference to the caller's array, not a copy, so *encoded must stay as it is until the
    // output is complete.
    const QByteArray& in = *encoded;
    const auto* p = reinterpret_cast<const uchar*>(in.constData());
    const qsizetype n = in.size();
    QByteArray out;
    out.reserve(n + 4096 + blocks.exif.size() + blocks.xmp.size() + blocks.iptc.size() + blocks.icc.size());
    out.append(in.constData(), 2);  // SOI
    qsizetype at = 2;
    bool inserted = false;
    // Segments up to the first that is not APPn/COM/DQT/DHT...: past the
    // headers nothing is touched.
    while (at + 4 <= n && p[at] == 0xFF) {
        const uchar marker = p[at + 1];
        if (marker == 0xDA || marker == 0xD9 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD8))
            break;
        const qsizetype length = (qsizetype(p[at + 2]) << 8) | p[at + 3];
        if (length < 2 || at + 2 + length > n)
            break;
        // After JFIF's APP0, which readers expect first.
        if (!inserted && marker != 0xE0) {
            out.append(JpegSegments(blocks));
            inserted = true;
        }
        if (!IsMetadataSegment(marker, in.constData() + at + 4, length - 2))
            out.append(in.constData() + at, 2 + length);
        at += 2 + length;
    }
    if (!inserted)
        out.append(JpegSegments(blocks));
    // Starts where the loop stopped, so the scan, or a header the loop could not follow, is copied
    // byte for byte.
    out.append(in.constData() + at, n - at);
    *encoded = std::move(out);
    return true;
}

void AppendChunk(QByteArray* out, const char* type, const QByteArray& data)
{
    char head[8];
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), head);
    std::memcpy(head + 4, type, 4);
    // The checksum covers the type and the data but not the length; readers reject a chunk whose
    // checksum does not match.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
    char tail[4];
    qToBigEndian<quint32>(static_cast<quint32>(crc), tail);
    out->append(head, 8);
    out->append(data);
    out->append(tail, 4);
}

// The blocks as a run of PNG chunks. There is none for IPTC, so a PNG gets only the profile, EXIF
// and XMP.
QByteArray PngChunks(const ImageMetadata& blocks)
{
    QByteArray out;
    if (!blocks.icc.isEmpty()) {
        // The upper bound for the compressed size; compress2 replaces it with the real size, to
        // which the chunk is then cut. If compression fails, the profile is left out.
        uLongf size = compressBound(static_cast<uLong>(blocks.icc.size()));
        QByteArray data("ICC Profile\0\0", 13);  // name, NUL, method 0 (deflate)
        data.resize(13 + qsizetype(size));
        if (compress2(reinterpret_cast<Bytef*>(data.data() + 13), &size,
                reinterpret_cast<const Bytef*>(blocks.icc.constData()), static_cast<uLong>(blocks.icc.size()), 6)
            == Z_OK) {
            data.resize(13 + qsizetype(size));
            AppendChunk(&out, "iCCP", data);
        }
    }
    // The eXIf chunk holds the bare TIFF structure, without the prefix a JPEG segment needs.
    if (!blocks.exif.isEmpty())
        AppendChunk(&out, "eXIf", blocks.exif);
    if (!blocks.xmp.isEmpty()) {
        // Keyword, NUL, uncompressed, method 0, no language, no translation.
        QByteArray data(kXmpKeyword, sizeof kXmpKeyword);
        data.append("\0\0\0\0", 4);
        data.append(blocks.xmp);
        AppendChunk(&out, "iTXt", data);
    }
    return out;
}

// Decides which of the encoder's chunks are dropped. The profile and EXIF chunks always go, as
// Prepare decides what replaces them. Text chunks all go when stripping; otherwise only those that
// hold XMP or a raw profile do, so ordinary comments survive.
bool IsMetadataChunk(const char* type, const char* data, qsizetype size, bool strip)
{
    if (std::memcmp(type, "iCCP", 4) == 0 || std::memcmp(type, "eXIf", 4) == 0)
        return true;
    const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0
        || std::memcmp(type, "iTXt", 4) == 0;
    if (!text)
        return false;
    if (strip)
        return true;
    return StartsWith(data, size, kXmpKeyword, sizeof kXmpKeyword)
        || StartsWith(data, size, "Raw profile type ", 17);
}

// The counterpart of WriteJpeg: the chunks up to the first IDAT are copied or dropped one by one,
// with the new ones put in between. Write has checked the 8-byte signature.
bool WritePng(QByteArray* encoded, const ImageMetadata& blocks, bool strip)
{
    const QByteArray& in = *encoded;
    const auto* p = reinterpret_cast<const uchar*>(in.constData());
    const qsizetype n = in.size();
    QByteArray out;
    out.reserve(n + 1024 + blocks.exif.size() + blocks.xmp.size() + blocks.icc.size());
    out.append(in.constData(), 8);
    qsizetype at = 8;
    while (at + 12 <= n) {
        const quint32 length = qFromBigEndian<quint32>(p + at);
        if (length > quint32(n - at - 12))
            break;
        const char* type = in.constData() + at + 4;
        if (!IsMetadataChunk(type, type + 4, length, strip))
            out.append(in.constData() + at, 12 + qsizetype(length));
        at += 12 + qsizetype(length);
        // IHDR must be the first chunk, and the colour profile has to come before the palette and
        // the pixels, so directly after IHDR is the place that suits every block.
        if (std::memcmp(type, "IHDR", 4) == 0)
            out.append(PngChunks(blocks));
        // The pixels and what follows them go across in one piece.
        if (std::memcmp(type, "IDAT", 4) == 0)
            break;
    }
    // By now `at` is past the first IDAT, which the loop has already copied.
    out.append(in.constData() + at, n - at);
    *encoded = std::move(out);
    return true;
}

}  // namespace

namespace {

// Blocks kept elsewhere, and the layout of the pixels the file's own
// encoder decides.
bool IsTiffOwnTag(const Exiv2::Exifdatum& datum)
{
    // The names below are checked only in the main image directory; tags of the Photo or GPSInfo
    // groups are not the encoder's concern.
    if (datum.groupName() != "Image")
        return false;
    // Serves both directions: ExifOfTiff leaves these tags behind, and WriteTiffExif does not
    // overwrite them. A foreign StripOffsets, for instance, would point readers at the wrong bytes
    // for the pixels.
    static const char* const own[] = {"XMLPacket", "InterColorProfile", "IPTCNAA", "ImageResources",
        "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample", "Compression",
        "PhotometricInterpretation", "FillOrder", "StripOffsets", "SamplesPerPixel", "RowsPerStrip",
        "StripByteCounts", "PlanarConfiguration", "Predictor", "ColorMap", "TileWidth", "TileLength",
        "TileOffsets", "TileByteCounts", "ExtraSamples", "SampleFormat", "SubIFDs", "JPEGTables",
        "YCbCrSubSampling", "YCbCrPositioning", "YCbCrCoefficients", "ReferenceBlackWhite", "InkSet",
        "XResolution", "YResolution", "ResolutionUnit", "TransferFunction", "JPEGProc",
        "JPEGInterchangeFormat", "JPEGInterchangeFormatLength", "DNGPrivateData"};
    const std::string name = datum.tagName();
    return std::any_of(std::begin(own), std::end(own), [&](const char* n) { return name == n; });
}

}  // namespace

// Picks the photo's own EXIF tags out of a whole TIFF file and encodes them as a separate block.
// The result is empty when there are none, when the walk finds too much to copy, or when parsing
// fails.
QByteArray ExifOfTiff(const QByteArray& tiff)
{
    InitialiseOnce();
    // The file is the EXIF's TIFF structure: the same walk bounds what
    // parsing its directories may copy, whatever the file's size.
    ExifCost cost(tiff);
    // The file's size is not held against kMaxExifBytes, as it includes the pixels; only the cost
    // of copying is bounded.
    if (!cost.Walk() || cost.Copied() > kMaxExifCopyBytes)
        return QByteArray();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, Bytes(tiff.constData()), static_cast<uint32_t>(tiff.size()));
        Exiv2::ExifData kept;
        for (const Exiv2::Exifdatum& datum : exif) {
            // The first directory's own and the EXIF, GPS and
            // interoperability directories; later pages and sub-images are
            // not the picture's metadata.
            const std::string group = datum.groupName();
            const bool wanted = group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop";
            if (wanted && !IsTiffOwnTag(datum))
                kept.add(datum);
        }
        if (kept.empty())
            return QByteArray();
        // Keeps the file's byte order, which its first two bytes give; Walk has already made sure
        // that they are "II" or "MM".
        return EncodeExif(kept, tiff.startsWith("MM") ? Exiv2::bigEndian : Exiv2::littleEndian);
    } catch (...) {
        return QByteArray();
    }
}

// Merges an EXIF block into an encoded TIFF. The caller's array is replaced only once the new file
// has been read back in full; a false result leaves it as it was.
bool WriteTiffExif(QByteArray* tiff, const QByteArray& exifBlock)
{
    InitialiseOnce();
    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        if (!DecodeExif(exifBlock, &exif, &order))
            return false;
        std::unique_ptr<Exiv2::Image> image
            = Exiv2::ImageFactory::open(Bytes(tiff->constData()), static_cast<long>(tiff->size()));
        if (!image)
            return false;
        // Loads the tags the encoder wrote, so that the merge adds to them and writeMetadata does
        // not lose them.
        image->readMetadata();
        Exiv2::ExifData& target = image->exifData();
        // Assigning by key replaces a tag the file already has and adds one it lacks. The
        // thumbnail is left out, as it shows the source's pixels.
        for (const Exiv2::Exifdatum& datum : exif)
            if (!IsTiffOwnTag(datum) && datum.groupName() != "Thumbnail")
                target[datum.key()] = datum.value();
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // The position after writing is not the start, and the whole file is to be read back.
        io.seek(0, Exiv2::BasicIo::beg);
        const long size = static_cast<long>(io.size());
        QByteArray out(size, Qt::Uninitialized);
        if (io.read(reinterpret_cast<Exiv2::byte*>(out.data()), size) != size)
            return false;
        *tiff = std::move(out);
        return true;
    } catch (...) {
        return false;
    }
}

// Adds the prepared blocks to a freshly encoded image in place. The format is told from the first
// bytes, not from a file name, and this check is what lets WriteJpeg and WritePng copy the
// signature unread. For other formats the data stay unchanged, and `error` may be null.
bool Write(QByteArray* encoded, const WriteRequest& request, QString* error)
{
    const bool jpeg = encoded->startsWith("\xFF\xD8");
    const bool png = encoded->startsWith(kPngSignature);
    if (!jpeg && !png) {
        if (error)
            *error = QStringLiteral("metadata go only into JPEG and PNG files");
        return false;
    }
    const ImageMetadata blocks = Prepare(request);
    return jpeg ? WriteJpeg(encoded, blocks) : WritePng(encoded, blocks, request.strip);
}

}  // namespace imprimo::metadata
