// HashMap: chained hash map with string or integer keys.
//
// Each node caches its key's hash (MurmurHash2, seed 0, over the key's bytes for string
// keys; the key itself for integer keys), so growing never rehashes a string. The map
// grows to max(2 x buckets, 10) buckets before an insertion into a map that is at least
// half full; the bucket count is what the bucket block really holds. An all-zero map is
// a valid empty map.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/memory/small_alloc.h"
#include "core/strings/murmur.h"
#include "core/strings/tstring.h"

template <class K>
struct HashMapHash {
  std::uint32_t operator()(const K& key) const noexcept
    requires(std::is_integral_v<K> || std::is_enum_v<K>)
  {
    return static_cast<std::uint32_t>(key);
  }
};

template <class Ch>
struct HashMapHash<TString<Ch>> {
  std::uint32_t operator()(const TString<Ch>& key) const noexcept {
    return MurmurHash2(key.c_str(), key.length() * int(sizeof(Ch)), 0);
  }
};

template <class K, class V, class Hash = HashMapHash<K>>
class HashMap {
 public:
  struct Node {
    K key;
    std::uint32_t hash;
    V value;
    Node* next;
    Node(const K& k, std::uint32_t h, Node* n) : key(k), hash(h), value(), next(n) {}
  };

  class iterator {
   public:
    iterator(const HashMap* map, int bucket, Node* node) : m_map(map), m_bucket(bucket), m_node(node) {}
    Node& operator*() const { return *m_node; }
    Node* operator->() const { return m_node; }
    iterator& operator++() {
      m_node = m_node->next;
      if (!m_node) advance(m_bucket + 1);
      return *this;
    }
    bool operator==(const iterator& o) const { return m_node == o.m_node; }
    bool operator!=(const iterator& o) const { return m_node != o.m_node; }

   private:
    friend class HashMap;
    void advance(int from) {
      for (m_bucket = from; m_bucket < m_map->m_bucketCount; ++m_bucket)
        if ((m_node = m_map->m_buckets[m_bucket]) != nullptr) return;
      m_node = nullptr;
    }
    const HashMap* m_map;
    int m_bucket;
    Node* m_node;
  };

  HashMap() noexcept = default;
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;
  ~HashMap() {
    if (!m_buckets) return;  // never had an insertion: nothing to release
    clear();
    ::operator delete(m_buckets);
  }

  int count() const noexcept { return m_count; }
  int bucketCount() const noexcept { return m_bucketCount; }

  // The node of key, or null. A map that never had an insertion has no buckets.
  Node* find(const K& key) const {
    if (m_bucketCount == 0) return nullptr;
    const std::uint32_t h = Hash()(key);
    return findIn(m_buckets[h % std::uint32_t(m_bucketCount)], key, h);
  }
  Node* findUInt(std::uint32_t key) const
    requires std::is_integral_v<K>
  {
    return find(static_cast<K>(key));
  }

  // The node of key; when absent a node with a default value is put at the head of its
  // chain (growing first when the map is at least half full).
  Node* findOrInsert(const K& key, bool& inserted) {
    const std::uint32_t h = Hash()(key);
    if (m_bucketCount) {
      if (Node* n = findIn(m_buckets[h % std::uint32_t(m_bucketCount)], key, h)) {
        inserted = false;
        return n;
      }
    }
    if (m_count >= m_bucketCount / 2) rehash(m_bucketCount * 2 > 10 ? m_bucketCount * 2 : 10);
    inserted = true;
    Node*& head = m_buckets[h % std::uint32_t(m_bucketCount)];
    head = new Node(key, h, head);
    ++m_count;
    return head;
  }
  Node* findOrInsert(const K& key) {
    bool inserted;
    return findOrInsert(key, inserted);
  }

  // Removes the entry of key; true when there was one.
  bool erase(const K& key) {
    if (m_bucketCount == 0) return false;
    const std::uint32_t h = Hash()(key);
    for (Node** link = &m_buckets[h % std::uint32_t(m_bucketCount)]; *link; link = &(*link)->next) {
      Node* n = *link;
      if (n->hash == h && n->key == key) {
        *link = n->next;
        delete n;
        --m_count;
        return true;
      }
    }
    return false;
  }

  // At least n buckets: the block for n chain heads is taken and every node moves to
  // the head of chain (its cached hash) mod (the new count).
  void rehash(int n) {
    if (m_bucketCount >= n) return;
    void* block = ::operator new(std::size_t(n) * sizeof(Node*));
    const std::size_t got = MemBlockSize(block) / sizeof(Node*);
    const std::int32_t newCount = got > std::size_t(INT32_MAX) ? INT32_MAX : std::int32_t(got);
    Node** fresh = static_cast<Node**>(block);
    std::memset(static_cast<void*>(fresh), 0, std::size_t(newCount) * sizeof(Node*));
    for (int b = 0; b < m_bucketCount; ++b) {
      for (Node* node = m_buckets[b]; node;) {
        Node* next = node->next;
        Node*& head = fresh[node->hash % std::uint32_t(newCount)];
        node->next = head;
        head = node;
        node = next;
      }
    }
    ::operator delete(m_buckets);
    m_buckets = fresh;
    m_bucketCount = newCount;
  }

  // Deletes every node; the bucket array stays.
  void clear() {
    for (int b = 0; b < m_bucketCount; ++b) {
      for (Node* node = m_buckets[b]; node;) {
        Node* next = node->next;
        delete node;
        node = next;
      }
      m_buckets[b] = nullptr;
    }
    m_count = 0;
  }

  // Walks the buckets in order, each chain from its head.
  iterator begin() const {
    iterator it(this, 0, nullptr);
    it.advance(0);
    return it;
  }
  iterator end() const { return iterator(this, m_bucketCount, nullptr); }

 private:
  static Node* findIn(Node* n, const K& key, std::uint32_t h) {
    for (; n; n = n->next)
      if (n->hash == h && n->key == key) return n;
    return nullptr;
  }

  Node** m_buckets = nullptr;
  std::int32_t m_bucketCount = 0;
  std::int32_t m_count = 0;
};
