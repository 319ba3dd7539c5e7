// The members of a JSON object: in insertion order, each in a place of its own that it keeps
// until it is erased. nlohmann's ordered_map keeps them in one vector, so adding a member could
// move every other one, and a reference held into the object across an insertion read freed
// memory (pair<const Key, T> is copied, not moved, when a vector grows).
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace foundation {

// A sequence whose elements never move: adding one, reserving room or erasing one leaves every
// other element where it was, so references, pointers and the element's own contents stay
// valid; erasing an element invalidates references to it only. Iterators are positions in the
// order and are invalidated by any change of it, as a vector's are.
//
// The elements live in blocks that are never reallocated. Each new block also holds the order
// (a pointer to each element) for the whole capacity it brings, so growing costs one
// allocation, as a vector's does. The place of an erased element is used again by a later one.
// What only adding needs is kept in the newest block, so that the sequence itself is as small
// as a vector (an empty JSON object costs what nlohmann's costs).
template <class V, class Allocator = std::allocator<V>>
class StableSequence {
  public:
    using value_type = V;
    using allocator_type = Allocator;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = V&;
    using const_reference = const V&;
    using pointer = V*;
    using const_pointer = const V*;

    template <bool Const>
    class Iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = V;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const V*, V*>;
        using reference = std::conditional_t<Const, const V&, V&>;

        Iterator() = default;
        explicit Iterator(V* const* at) : at_(at) {}
        // An iterator converts to a const_iterator.
        template <bool C = Const, class = std::enable_if_t<C>>
        Iterator(const Iterator<false>& other) : at_(other.at_) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        reference operator[](difference_type n) const { return *at_[n]; }

        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(at_++); }
        Iterator& operator--() {
            --at_;
            return *this;
        }
        Iterator operator--(int) { return Iterator(at_--); }
        Iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return a.at_ - b.at_;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }

      private:
        friend class StableSequence;
        friend class Iterator<!Const>;
        V* const* at_ = nullptr;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    StableSequence() noexcept(noexcept(Allocator())) = default;
    explicit StableSequence(const Allocator& allocator) noexcept : allocator_(allocator) {}
    template <class It>
    StableSequence(It first, It last, const Allocator& allocator = Allocator())
        : allocator_(allocator) {
        try {
            if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                            typename std::iterator_traits<It>::iterator_category>) {
                reserve(static_cast<size_type>(std::distance(first, last)));
            }
            for (; first != last; ++first) {
                emplace_back(*first);
            }
        } catch (...) {
            release();  // no destructor runs for a constructor that throws
            throw;
        }
    }
    StableSequence(std::initializer_list<V> init, const Allocator& allocator = Allocator())
        : StableSequence(init.begin(), init.end(), allocator) {}
    // A copy holds its elements in one block, in order.
    StableSequence(const StableSequence& other)
        : StableSequence(other.begin(), other.end(),
                         std::allocator_traits<Allocator>::select_on_container_copy_construction(
                             other.allocator_)) {}
    StableSequence(StableSequence&& other) noexcept
        : allocator_(other.allocator_),
          order_(std::exchange(other.order_, nullptr)),
          newest_(std::exchange(other.newest_, nullptr)),
          size_(std::exchange(other.size_, 0)) {}
    StableSequence& operator=(const StableSequence& other) {
        if (this != &other) {
            StableSequence copy(other);
            swap(copy);
        }
        return *this;
    }
    StableSequence& operator=(StableSequence&& other) noexcept {
        if (this != &other) {
            StableSequence taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    StableSequence& operator=(std::initializer_list<V> init) {
        StableSequence made(init, allocator_);
        swap(made);
        return *this;
    }
    ~StableSequence() { release(); }

    allocator_type get_allocator() const noexcept { return allocator_; }

    iterator begin() noexcept { return iterator(order_); }
    iterator end() noexcept { return iterator(order_ + size_); }
    const_iterator begin() const noexcept { return const_iterator(order_); }
    const_iterator end() const noexcept { return const_iterator(order_ + size_); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const_reverse_iterator crbegin() const noexcept { return rbegin(); }
    const_reverse_iterator crend() const noexcept { return rend(); }

    bool empty() const noexcept { return size_ == 0; }
    size_type size() const noexcept { return size_; }
    size_type max_size() const noexcept {
        return std::allocator_traits<Units>::max_size(Units(allocator_)) * sizeof(Unit) /
               (sizeof(V) + sizeof(V*));
    }
    // Elements it holds without another allocation.
    size_type capacity() const noexcept { return newest_ ? newest_->capacity : 0; }

    V& operator[](size_type i) { return *order_[i]; }
    const V& operator[](size_type i) const { return *order_[i]; }
    V& at(size_type i) {
        check(i);
        return *order_[i];
    }
    const V& at(size_type i) const {
        check(i);
        return *order_[i];
    }
    V& front() { return *order_[0]; }
    const V& front() const { return *order_[0]; }
    V& back() { return *order_[size_ - 1]; }
    const V& back() const { return *order_[size_ - 1]; }

    // The bytes asked of the allocator for n elements in one block: what reserve(n) of an empty
    // sequence, or a copy of n elements, allocates.
    static constexpr size_type bytes_for(size_type n) {
        return n == 0 ? 0 : round_up(places_offset(n) + n * sizeof(V), sizeof(Unit));
    }

    // Room for n elements, in one block beside those there.
    void reserve(size_type n) {
        if (n > capacity()) {
            grow(n);
        }
    }

    template <class... Args>
    V& emplace_back(Args&&... args) {
        if (const size_type capacity = this->capacity(); size_ == capacity) {
            grow(std::max<size_type>(MIN_GROWTH, 2 * capacity));
        }
        V* place = take_place();
        try {
            std::allocator_traits<Allocator>::construct(allocator_, place,
                                                        std::forward<Args>(args)...);
        } catch (...) {
            give_back(place);
            throw;
        }
        order_[size_++] = place;
        return *place;
    }
    void push_back(const V& value) { emplace_back(value); }
    void push_back(V&& value) { emplace_back(std::move(value)); }

    void pop_back() {
        V* place = order_[--size_];
        destroy(place);
    }

    iterator erase(const_iterator position) { return erase(position, std::next(position)); }
    // Destroys these elements; those after them take their positions in the order, in place.
    iterator erase(const_iterator first, const_iterator last) {
        V** from = order_ + (first.at_ - order_);
        V** to = order_ + (last.at_ - order_);
        for (V** at = from; at != to; ++at) {
            destroy(*at);
        }
        std::move(to, order_ + size_, from);
        size_ -= static_cast<size_type>(to - from);
        return iterator(from);
    }

    // Destroys every element; the blocks stay for the elements added next.
    void clear() noexcept {
        for (size_type i = size_; i > 0; --i) {
            destroy(order_[i - 1]);
        }
        size_ = 0;
    }

    void swap(StableSequence& other) noexcept {
        using std::swap;
        if constexpr (std::allocator_traits<Allocator>::propagate_on_container_swap::value) {
            swap(allocator_, other.allocator_);
        }
        swap(order_, other.order_);
        swap(newest_, other.newest_);
        swap(size_, other.size_);
    }
    friend void swap(StableSequence& a, StableSequence& b) noexcept { a.swap(b); }

    // As a vector of the same elements compares.
    friend bool operator==(const StableSequence& a, const StableSequence& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend auto operator<=>(const StableSequence& a, const StableSequence& b) {
        return std::lexicographical_compare_three_way(
            a.begin(), a.end(), b.begin(), b.end(), [](const V& x, const V& y) { return x <=> y; });
    }

  private:
    // Allocation is in units aligned for any element.
    using Unit = std::max_align_t;
    using Units = typename std::allocator_traits<Allocator>::template rebind_alloc<Unit>;
    static constexpr size_type MIN_GROWTH = 4;

    // A place given back, until an element takes it again.
    struct GivenBack {
        GivenBack* next;
    };
    // A block: this header, then the order for the capacity it brings, then its places.
    struct Block {
        Block* older;
        size_type units;        // its size, in units
        size_type capacity;     // the length of its order: the sequence's capacity with it
        GivenBack* given_back;  // while it is the newest: the places of erased elements
        V* fresh;               // its places never used yet
        V* fresh_end;
    };

    static constexpr size_type round_up(size_type bytes, size_type to) {
        return (bytes + to - 1) / to * to;
    }
    static constexpr size_type ORDER_OFFSET = round_up(sizeof(Block), alignof(V*));
    // Where the places of a block follow an order for this capacity.
    static constexpr size_type places_offset(size_type capacity) {
        return round_up(ORDER_OFFSET + capacity * sizeof(V*), alignof(V));
    }

    void check(size_type i) const {
        if (i >= size_) {
            throw std::out_of_range("StableSequence::at: position out of range");
        }
    }

    // New capacity in one new block: places for what it adds, and the whole order.
    void grow(size_type capacity) {
        // Checked here, where V is complete: the object type is named inside its value type.
        static_assert(alignof(V) <= alignof(Unit));
        static_assert(sizeof(V) >= sizeof(GivenBack) && alignof(V) >= alignof(GivenBack));
        if (capacity > max_size()) {
            throw std::length_error("StableSequence: too many elements");
        }
        Block* const older = newest_;
        const size_type added = capacity - this->capacity();
        const size_type places_at = places_offset(capacity);
        Units units(allocator_);
        const size_type count =
            round_up(places_at + added * sizeof(V), sizeof(Unit)) / sizeof(Unit);
        auto* memory = reinterpret_cast<unsigned char*>(
            std::to_address(std::allocator_traits<Units>::allocate(units, count)));
        V* const places = reinterpret_cast<V*>(memory + places_at);
        auto* block = ::new (memory) Block{.older = older,
                                           .units = count,
                                           .capacity = capacity,
                                           .given_back = nullptr,
                                           .fresh = places,
                                           .fresh_end = places + added};
        V** order = reinterpret_cast<V**>(memory + ORDER_OFFSET);
        if (size_ > 0) {
            std::memcpy(order, order_, size_ * sizeof(V*));
        }
        newest_ = block;
        order_ = order;
        if (older) {
            // The places given back, and those the older block never used, are the new one's.
            block->given_back = older->given_back;
            while (older->fresh != older->fresh_end) {
                give_back(older->fresh++);
            }
        }
    }

    // A place for one more element: there is one, as size() < capacity().
    V* take_place() noexcept {
        Block& block = *newest_;
        if (GivenBack* place = block.given_back) {
            block.given_back = place->next;
            return reinterpret_cast<V*>(place);
        }
        return block.fresh++;
    }

    void give_back(V* place) noexcept {
        newest_->given_back = ::new (static_cast<void*>(place)) GivenBack{newest_->given_back};
    }

    void destroy(V* place) noexcept {
        std::allocator_traits<Allocator>::destroy(allocator_, place);
        give_back(place);
    }

    void release() noexcept {
        clear();
        Units units(allocator_);
        while (newest_) {
            Block* block = std::exchange(newest_, newest_->older);
            const size_type count = block->units;
            block->~Block();
            std::allocator_traits<Units>::deallocate(units, reinterpret_cast<Unit*>(block), count);
        }
        order_ = nullptr;
    }

    [[no_unique_address]] Allocator allocator_{};
    V** order_ = nullptr;  // the elements in order, in the newest block
    Block* newest_ = nullptr;
    size_type size_ = 0;
};

static_assert(sizeof(StableSequence<std::pair<const int, int>>) == 3 * sizeof(void*));

// nlohmann::ordered_map's interface over a StableSequence: the object type of foundation::Json.
// Adding a member never moves the others, so a reference into an object (to a member's value,
// or into that value) stays valid while members are added; erasing a member invalidates
// references to that member only. Lookups scan the members in order, as ordered_map's do.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct StableOrderedMap : StableSequence<std::pair<const Key, T>, Allocator> {
    using key_type = Key;
    using mapped_type = T;
    using Container = StableSequence<std::pair<const Key, T>, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using value_type = typename Container::value_type;
    using key_compare = std::equal_to<>;

    template <class KeyType>
    static constexpr bool usable_key =
        nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value;

    StableOrderedMap() noexcept(noexcept(Container())) : Container{} {}
    explicit StableOrderedMap(const Allocator& allocator) noexcept : Container{allocator} {}
    template <class It>
    StableOrderedMap(It first, It last, const Allocator& allocator = Allocator())
        : Container{first, last, allocator} {}
    StableOrderedMap(std::initializer_list<value_type> init,
                     const Allocator& allocator = Allocator())
        : Container{init, allocator} {}

    std::pair<iterator, bool> emplace(const key_type& key, T&& t) {
        if (const iterator found = find(key); found != this->end()) {
            return {found, false};
        }
        Container::emplace_back(key, std::forward<T>(t));
        return {std::prev(this->end()), true};
    }
    template <class KeyType, std::enable_if_t<usable_key<KeyType>, int> = 0>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& t) {
        if (const iterator found = find(key); found != this->end()) {
            return {found, false};
        }
        Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(t));
        return {std::prev(this->end()), true};
    }

    T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
    template <class KeyType, std::enable_if_t<usable_key<KeyType>, int> = 0>
    T& operator[](KeyType&& key) {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }
    const T& operator[](const key_type& key) const { return at(key); }
    template <class KeyType, std::enable_if_t<usable_key<KeyType>, int> = 0>
    const T& operator[](KeyType&& key) const {
        return at(std::forward<KeyType>(key));
    }

    T& at(const key_type& key) { return value_at(*this, key); }
    template <class KeyType, std::enable_if_t<usable_key<KeyType>, int> = 0>
    T& at(KeyType&& key) {
        return value_at(*this, key);
    }
    const T& at(const key_type& key) const { return value_at(*this, key); }
    template <class KeyType, std::enable_if_t<usable_key<KeyType>, int> = 0>
    const T& at(KeyType&& key) const {
        return value_at(*this, key);
    }

    size_type erase(const key_type& key) { return erase_key(key); }
    template <class KeyType, std::enable_if_t<usable_key<KeyType>, int> = 0>
    size_type erase(KeyType&& key) {
        return erase_key(key);
    }
    iterator erase(iterator position) { return Container::erase(position); }
    iterator erase(iterator first, iterator last) { return Container::erase(first, last); }

    size_type count(const key_type& key) const { return find(key) != this->end() ? 1 : 0; }
    template <class KeyType, std::enable_if_t<usable_key<KeyType>, int> = 0>
    size_type count(KeyType&& key) const {
        return find(key) != this->end() ? 1 : 0;
    }

    iterator find(const key_type& key) { return find_in(*this, key); }
    template <class KeyType, std::enable_if_t<usable_key<KeyType>, int> = 0>
    iterator find(KeyType&& key) {
        return find_in(*this, key);
    }
    const_iterator find(const key_type& key) const { return find_in(*this, key); }
    template <class KeyType, std::enable_if_t<usable_key<KeyType>, int> = 0>
    const_iterator find(KeyType&& key) const {
        return find_in(*this, key);
    }

    std::pair<iterator, bool> insert(value_type&& value) {
        return emplace(value.first, std::move(value.second));
    }
    std::pair<iterator, bool> insert(const value_type& value) {
        if (const iterator found = find(value.first); found != this->end()) {
            return {found, false};
        }
        Container::push_back(value);
        return {std::prev(this->end()), true};
    }
    template <
        class InputIt,
        class = std::enable_if_t<std::is_convertible_v<
            typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it) {
            insert(*it);
        }
    }

  private:
    template <class Self, class KeyType>
    static auto find_in(Self& self, const KeyType& key) {
        auto it = self.begin();
        const auto end = self.end();
        for (; it != end; ++it) {
            if (key_compare()(it->first, key)) {
                break;
            }
        }
        return it;
    }
    template <class Self, class KeyType>
    static auto& value_at(Self& self, const KeyType& key) {
        const auto found = find_in(self, key);
        if (found == self.end()) {
            throw std::out_of_range("key not found");
        }
        return found->second;
    }
    template <class KeyType>
    size_type erase_key(const KeyType& key) {
        const iterator found = find(key);
        if (found == this->end()) {
            return 0;
        }
        Container::erase(found);
        return 1;
    }
};

}  // namespace foundation
