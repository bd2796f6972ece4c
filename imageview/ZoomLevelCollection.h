#pragma once
#include <cstddef>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <vector>

namespace Velloran {

// A value that is already a level.
class DuplicateZoomLevelError : public std::invalid_argument {
public:
    explicit DuplicateZoomLevelError(int value);
    int Value() const { return _value; }

private:
    int _value;
};

// An operation the collection refuses by design (levels are placed by value).
class NotImplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The zoom percentages a view steps through: distinct, always ascending.
class ZoomLevelCollection {
public:
    using const_iterator = std::vector<int>::const_iterator;

    ZoomLevelCollection() = default;
    ZoomLevelCollection(std::initializer_list<int> collection);
    explicit ZoomLevelCollection(std::span<const int> collection);

    // A new collection of the 21 stock levels 7 % to 6400 %, built on every call.
    static ZoomLevelCollection Default();

    int Count() const { return static_cast<int>(_levels.size()); }
    bool IsReadOnly() const { return false; }

    // Indexed read; std::out_of_range outside 0..Count-1.
    int operator[](int index) const;
    // Indexed write: removes the level at index, then adds value in its sorted place.
    void Set(int index, int value);

    // DuplicateZoomLevelError when present; the collection is then unchanged.
    void Add(int value);
    // Adds in sequence order; a duplicate stops the run, earlier values stay added.
    void AddRange(std::span<const int> collection);
    void AddRange(std::initializer_list<int> collection);
    void Clear() { _levels.clear(); }
    bool Contains(int value) const;
    // Writes the levels from arrayIndex on; std::out_of_range after the values that fit.
    void CopyTo(std::span<int> array, int arrayIndex) const;
    int IndexOf(int value) const;
    // Always fails with NotImplementedError: a level's position follows from its value.
    [[noreturn]] void Insert(int index, int value);
    bool Remove(int value);
    void RemoveAt(int index);

    const_iterator begin() const { return _levels.begin(); }
    const_iterator end() const { return _levels.end(); }

    // Nearest level (the lower one on a tie); the value itself when empty.
    int FindNearest(int value) const;
    // The level after the nearest one, capped at maximum when maximum > 0.
    int NextZoom(int value, int maximum = 0) const;
    // The level before the nearest one, floored at minimum when minimum > 0.
    int PreviousZoom(int value, int minimum = 0) const;

    friend bool operator==(const ZoomLevelCollection&, const ZoomLevelCollection&) = default;

private:
    void CheckIndex(int index) const;

    std::vector<int> _levels;
};

}  // namespace Velloran
