#include "codec/jpeg/huffman.hpp"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "codec/jpeg/block.hpp"

namespace kel::jpeg {
namespace {

constexpr int kMaxCodeLength = 16;

// Unlimited Huffman lengths by repeatedly merging the two rarest subtrees.
std::vector<int> unlimited_lengths(const std::vector<std::uint64_t>& weights) {
  const std::size_t n = weights.size();
  std::vector<int> parent(2 * n, -1);
  using Node = std::pair<std::uint64_t, int>;
  std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
  for (std::size_t i = 0; i < n; ++i) queue.emplace(weights[i], static_cast<int>(i));
  int next = static_cast<int>(n);
  while (queue.size() > 1) {
    const Node a = queue.top();
    queue.pop();
    const Node b = queue.top();
    queue.pop();
    parent[a.second] = parent[b.second] = next;
    queue.emplace(a.first + b.first, next++);
  }
  std::vector<int> lengths(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (int p = parent[i]; p >= 0; p = parent[p]) ++lengths[i];
  }
  return lengths;
}

}  // namespace

CodeLengths huffman_code_lengths(const SymbolCounts& counts) {
  std::vector<int> symbols;
  std::vector<std::uint64_t> weights;
  for (int s = 0; s < 256; ++s) {
    if (counts[s] == 0) continue;
    symbols.push_back(s);
    weights.push_back(counts[s]);
  }
  // A reserved code of weight 1 keeps any symbol from getting the all-ones code, as JPEG needs.
  weights.push_back(1);
  std::vector<int> lengths = unlimited_lengths(weights);
  if (weights.size() == 1) lengths[0] = 1;

  // Annex K.3: move codes longer than 16 bits up the tree, two at a time.
  const int longest = *std::max_element(lengths.begin(), lengths.end());
  std::vector<int> bits(static_cast<std::size_t>(std::max(longest, kMaxCodeLength)) + 1, 0);
  for (int length : lengths) ++bits[length];
  for (int i = longest; i > kMaxCodeLength; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  // Hand the lengths back out, the shortest to the most frequent; the reserved code takes the
  // longest.
  std::vector<int> order(symbols.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return weights[a] > weights[b]; });
  CodeLengths out{};
  int length = 1;
  for (int index : order) {
    while (bits[length] == 0) ++length;
    --bits[length];
    out[symbols[index]] = static_cast<std::uint8_t>(length);
  }
  return out;
}

CodedSize huffman_coded_size(const SymbolCounts& counts) {
  // A Huffman code's total length is the sum of the weights of the nodes its construction
  // merges; with the weights sorted, two queues find each pair of rarest nodes in turn. Only a
  // code deeper than JPEG allows needs the lengths themselves.
  std::array<std::uint64_t, 257> leaves;
  int n = 0;
  for (const std::uint64_t count : counts) {
    if (count > 0) leaves[n++] = count;
  }
  if (n == 0) return {};
  leaves[n++] = 1;  // the reserved code, as in huffman_code_lengths
  std::sort(leaves.begin(), leaves.begin() + n);

  struct Node {
    std::uint64_t weight;
    int depth;
  };
  std::array<Node, 256> merged;
  int leaf = 0, head = 0, tail = 0;
  std::uint64_t bits = 0;
  auto take = [&]() -> Node {
    if (head < tail && (leaf == n || merged[head].weight < leaves[leaf])) return merged[head++];
    return Node{leaves[leaf++], 0};
  };
  for (int remaining = n; remaining > 1; --remaining) {
    const Node a = take();
    const Node b = take();
    merged[tail++] = Node{a.weight + b.weight, std::max(a.depth, b.depth) + 1};
    bits += a.weight + b.weight;
  }
  const int depth = merged[tail - 1].depth;
  if (depth > 16) {
    const CodeLengths lengths = huffman_code_lengths(counts);
    bits = 0;
    for (int s = 0; s < 256; ++s) bits += counts[s] * lengths[s];
    return {bits, n - 1};
  }
  // The reserved code is never sent: as the rarest leaf it sits at the deepest level, so its
  // weight of 1 times that depth comes off.
  return {bits - static_cast<std::uint64_t>(depth), n - 1};
}

void count_ac_symbols(const std::int16_t* block, SymbolCounts& counts) {
  int run = 0;
  for (int k = 1; k < kBlockSize; ++k) {
    const int value = block[kZigzag[k]];
    if (value == 0) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16) ++counts[kZeroRun16];
    ++counts[(run << 4) | magnitude_bits(value)];
    run = 0;
  }
  if (run > 0) ++counts[kEndOfBlock];
}

}  // namespace kel::jpeg
