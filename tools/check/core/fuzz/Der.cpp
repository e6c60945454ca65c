/*
 * Finds the DER elements in a byte string and builds edited copies of it. Walk reads each tag and
 * length, records a node with its parent's index, and recurses into constructed elements, so each
 * parent comes before its children. The Replace functions splice new bytes at a node's offsets.
 * ReplaceContent and ReplaceElement then have FixAncestors rewrite every enclosing header, while
 * ReplaceHeader leaves them alone. Node offsets refer to the bytes they were walked from, so a
 * node list fits only the `der` it came from.
 */
#include "Der.h"

namespace qvxcheck::fuzz {
namespace {

// Parses the elements in [at, end) with `parent`; false where something does not fit.
bool Walk(const Bytes& d, size_t at, size_t end, int parent, int depth, std::vector<DerNode>* out) {
    while (at < end) {
        // Nesting is capped at 32 levels and the list at 4096 nodes, so deep or huge input cannot
        // grow the stack or the list without bound.
        if (depth > 32 || out->size() > 4096) return false;
        DerNode n;
        n.tag = d[at];
        n.start = at;
        n.parent = parent;
        // High tag numbers (all five low bits set) are not read. A header needs at least a tag
        // byte and one length byte.
        if ((n.tag & 0x1F) == 0x1F || at + 2 > end) return false;
        uint8_t l = d[at + 1];
        size_t len = 0, hl = 2;
        if (l < 0x80) {
            len = l;
        } else {
            size_t k = l & 0x7F;
            // In long form, the low seven bits count the length bytes that follow, from 1 to 4.
            // Zero means indefinite length and is refused. For example, 82 01 2C gives k = 2 and
            // len = 300.
            if (k == 0 || k > 4 || at + 2 + k > end) return false;
            for (size_t i = 0; i < k; ++i) len = len << 8 | d[at + 2 + i];
            hl = 2 + k;
        }
        if (len > end - at - hl) return false;
        n.headerLen = hl;
        n.contentLen = len;
        out->push_back(n);
        int self = static_cast<int>(out->size() - 1);
        if (n.Constructed() && !Walk(d, at + hl, at + hl + len, self, depth + 1, out)) return true;
        at += hl + len;
    }
    return true;
}

Bytes Header(uint8_t tag, size_t len) {
    Bytes h{tag};
    Bytes l = DerLength(len);
    h.insert(h.end(), l.begin(), l.end());
    return h;
}

// Rewrites the headers of `index`'s ancestors after its element grew by `delta` bytes.
Bytes FixAncestors(Bytes d, const std::vector<DerNode>& nodes, int index, long delta) {
    // Ancestors are handled from the nearest parent outwards, and each starts at or before the
    // changed element, so rewriting an inner header never moves an outer one's start. A header
    // that changes size adds to delta. If a parent with 112 content bytes and a 2-byte header has
    // a child that grew by 20, it now holds 132, which takes a 3-byte header, so its own parent
    // grows by 21.
    for (int p = nodes[static_cast<size_t>(index)].parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent) {
        const DerNode& a = nodes[static_cast<size_t>(p)];
        long len = static_cast<long>(a.contentLen) + delta;
        if (len < 0) len = 0;
        Bytes h = Header(a.tag, static_cast<size_t>(len));
        d.erase(d.begin() + static_cast<long>(a.start), d.begin() + static_cast<long>(a.start + a.headerLen));
        d.insert(d.begin() + static_cast<long>(a.start), h.begin(), h.end());
        delta += static_cast<long>(h.size()) - static_cast<long>(a.headerLen);
    }
    return d;
}

}  // namespace

std::vector<DerNode> WalkDer(const Bytes& der) {
    std::vector<DerNode> out;
    Walk(der, 0, der.size(), -1, 0, &out);
    return out;
}

Bytes DerLength(size_t n) {
    // For example, 127 becomes one byte, and 300 becomes 82 01 2C: the count byte, then the value
    // big-endian.
    if (n < 0x80) return {static_cast<uint8_t>(n)};
    Bytes b;
    while (n) {
        b.insert(b.begin(), static_cast<uint8_t>(n & 0xFF));
        n >>= 8;
    }
    b.insert(b.begin(), static_cast<uint8_t>(0x80 | b.size()));
    return b;
}

Bytes ReplaceContent(const Bytes& der, const std::vector<DerNode>& nodes, int index, const Bytes& content) {
    const DerNode& n = nodes[static_cast<size_t>(index)];
    Bytes element = Header(n.tag, content.size());
    element.insert(element.end(), content.begin(), content.end());
    return ReplaceElement(der, nodes, index, element);
}

Bytes ReplaceElement(const Bytes& der, const std::vector<DerNode>& nodes, int index, const Bytes& element) {
    const DerNode& n = nodes[static_cast<size_t>(index)];
    Bytes d(der.begin(), der.begin() + static_cast<long>(n.start));
    d.insert(d.end(), element.begin(), element.end());
    d.insert(d.end(), der.begin() + static_cast<long>(n.End()), der.end());
    return FixAncestors(d, nodes, index, static_cast<long>(element.size()) - static_cast<long>(n.headerLen + n.contentLen));
}

Bytes ReplaceHeader(const Bytes& der, const DerNode& node, const Bytes& header) {
    Bytes d(der.begin(), der.begin() + static_cast<long>(node.start));
    d.insert(d.end(), header.begin(), header.end());
    // The content is kept from the old header's end, so a header with a different length leaves
    // the lengths around it disagreeing.
    d.insert(d.end(), der.begin() + static_cast<long>(node.ContentStart()), der.end());
    return d;
}

}  // namespace qvxcheck::fuzz
