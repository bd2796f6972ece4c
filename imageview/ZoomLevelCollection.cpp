/*
 * Keeps a list of zoom percentages sorted and free of duplicates, and steps a zoom value up or
 * down through it. Values enter through Add, which finds the sorted position by binary search; the
 * constructors and both AddRange overloads end there. The searches in Contains and IndexOf rely on
 * that order. NextZoom and PreviousZoom snap the given value to its nearest level with
 * FindNearest, turn that level into an index and move one place.
 */
#include "imageview/ZoomLevelCollection.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace Velloran {

DuplicateZoomLevelError::DuplicateZoomLevelError(int value)
    : std::invalid_argument("zoom level " + std::to_string(value) + " is already present"),
      _value(value) {}

ZoomLevelCollection::ZoomLevelCollection(std::initializer_list<int> collection) {
    AddRange(collection);
}

ZoomLevelCollection::ZoomLevelCollection(std::span<const int> collection) {
    AddRange(collection);
}

ZoomLevelCollection ZoomLevelCollection::Default() {
    return {7,   10,  15,  20,  25,  30,  50,   70,   100,  150, 200,
            300, 400, 500, 600, 700, 800, 1200, 1600, 3200, 6400};
}

void ZoomLevelCollection::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("zoom level index " + std::to_string(index) + " is outside 0.." +
                                std::to_string(Count() - 1));
    }
}

int ZoomLevelCollection::operator[](int index) const {
    CheckIndex(index);
    return _levels[static_cast<std::size_t>(index)];
}

void ZoomLevelCollection::Set(int index, int value) {
    // Removing first lets a level be set to its own value without counting as a duplicate. The new
    // value may land at another index: Set(0, 25) on {10, 20, 30} gives {20, 25, 30}.
    RemoveAt(index);
    Add(value);
}

void ZoomLevelCollection::Add(int value) {
    // lower_bound yields the first level not below value, which is either the duplicate itself or
    // the place to insert before.
    auto place = std::lower_bound(_levels.begin(), _levels.end(), value);
    if (place != _levels.end() && *place == value) {
        throw DuplicateZoomLevelError(value);
    }
    _levels.insert(place, value);
}

void ZoomLevelCollection::AddRange(std::span<const int> collection) {
    for (int value : collection) {
        Add(value);
    }
}

void ZoomLevelCollection::AddRange(std::initializer_list<int> collection) {
    AddRange(std::span<const int>(collection.begin(), collection.size()));
}

bool ZoomLevelCollection::Contains(int value) const {
    return std::binary_search(_levels.begin(), _levels.end(), value);
}

void ZoomLevelCollection::CopyTo(std::span<int> array, int arrayIndex) const {
    if (arrayIndex < 0) {
        throw std::out_of_range("array index is negative");
    }
    auto target = static_cast<std::size_t>(arrayIndex);
    for (int value : _levels) {
        if (target >= array.size()) {
            throw std::out_of_range("destination array is too small for the zoom levels");
        }
        array[target++] = value;
    }
}

int ZoomLevelCollection::IndexOf(int value) const {
    auto place = std::lower_bound(_levels.begin(), _levels.end(), value);
    if (place == _levels.end() || *place != value) {
        return -1;
    }
    return static_cast<int>(place - _levels.begin());
}

void ZoomLevelCollection::Insert(int, int) {
    throw NotImplementedError("zoom levels are placed by value; use Add");
}

bool ZoomLevelCollection::Remove(int value) {
    int index = IndexOf(value);
    if (index < 0) {
        return false;
    }
    _levels.erase(_levels.begin() + index);
    return true;
}

void ZoomLevelCollection::RemoveAt(int index) {
    CheckIndex(index);
    _levels.erase(_levels.begin() + index);
}

int ZoomLevelCollection::FindNearest(int value) const {
    if (_levels.empty()) {
        return value;
    }
    // 64-bit distances: levels and values may span the whole int range.
    int nearest = _levels.front();
    long long nearestDistance = std::llabs(static_cast<long long>(nearest) - value);
    for (int level : _levels) {
        long long distance = std::llabs(static_cast<long long>(level) - value);
        // The strict comparison keeps the earlier, lower level on a tie: with 100 and 150, a value
        // of 125 is 25 from both and gives 100.
        if (distance < nearestDistance) {
            nearest = level;
            nearestDistance = distance;
        }
    }
    return nearest;
}

int ZoomLevelCollection::NextZoom(int value, int maximum) const {
    // Needs at least one level: on an empty collection IndexOf gives -1 and the indexed read
    // throws std::out_of_range. With the stock levels, 120 snaps to 100 and steps to 150, while
    // 140 snaps to 150 and steps to 200.
    int index = IndexOf(FindNearest(value));
    if (index >= 0 && index < Count() - 1) {
        ++index;
    }
    int level = (*this)[index];
    return maximum > 0 && level >= maximum ? maximum : level;
}

int ZoomLevelCollection::PreviousZoom(int value, int minimum) const {
    // With the stock levels, 120 snaps to 100 and steps down to 70; at the lowest level the index
    // stays 0.
    int index = IndexOf(FindNearest(value));
    if (index > 0) {
        --index;
    }
    int level = (*this)[index];
    return minimum > 0 && level <= minimum ? minimum : level;
}

}  // namespace Velloran
