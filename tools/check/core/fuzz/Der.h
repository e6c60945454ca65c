// A lenient walk over DER for the fuzzer: where each element starts, how long its header and
// content are, and who its parent is, so that a mutation can change one element and either
// leave the outer lengths as they were (sizes that disagree) or fix them up (a well-formed
// structure with a strange value inside).
#ifndef QUORVEX_CHECK_FUZZ_DER_H
#define QUORVEX_CHECK_FUZZ_DER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvxcheck::fuzz {

using Bytes = std::vector<uint8_t>;

struct DerNode {
    uint8_t tag = 0;
    size_t start = 0;       // offset of the tag byte
    size_t headerLen = 0;   // tag and length bytes
    size_t contentLen = 0;
    int parent = -1;        // index in the list, -1 for a top-level element
    size_t End() const { return start + headerLen + contentLen; }
    size_t ContentStart() const { return start + headerLen; }
    bool Constructed() const { return (tag & 0x20) != 0; }
};

// The elements in document order (an element before its children). Stops quietly at the first
// element whose header or length does not fit; descends into constructed elements only.
std::vector<DerNode> WalkDer(const Bytes& der);

// The minimal DER length bytes of `n`.
Bytes DerLength(size_t n);

// `der` with the content of nodes[index] replaced by `content`, the lengths of the node and of
// every element around it rewritten to fit.
Bytes ReplaceContent(const Bytes& der, const std::vector<DerNode>& nodes, int index, const Bytes& content);
// `der` with nodes[index] (header and content) replaced by `element`, the outer lengths fixed.
Bytes ReplaceElement(const Bytes& der, const std::vector<DerNode>& nodes, int index, const Bytes& element);
// `der` with the header of nodes[index] replaced by `header`; nothing else changes.
Bytes ReplaceHeader(const Bytes& der, const DerNode& node, const Bytes& header);

}  // namespace qvxcheck::fuzz

#endif
