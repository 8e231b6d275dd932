#include "types/attempts/packed_texts.hpp"

#include <algorithm>

namespace velquor::types::attempts {

PackedTexts::PackedTexts(std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) push_back(text);
}

void PackedTexts::push_back(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

void PackedTexts::clear() noexcept {
    bytes_.clear();
    ends_.clear();
}

void PackedTexts::reserve(std::size_t count, std::size_t bytes) {
    bytes_.reserve(bytes_.size() + bytes);
    ends_.reserve(ends_.size() + count);
}

std::string_view PackedTexts::operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

std::vector<std::uint32_t> PackedTexts::distinct_sorted() const {
    // A text repeated in a row is passed over before sorting: sorting many
    // equal texts costs as much as sorting as many distinct ones, and the
    // places are held for the first of each run alone.
    const auto starts_run = [&](std::uint32_t i) { return i == 0 || (*this)[i] != (*this)[i - 1]; };
    std::size_t runs = 0;
    for (std::uint32_t i = 0; i < size(); ++i) runs += starts_run(i) ? 1 : 0;
    std::vector<std::uint32_t> order;
    order.reserve(runs);
    for (std::uint32_t i = 0; i < size(); ++i)
        if (starts_run(i)) order.push_back(i);
    const auto by_text = [&](std::uint32_t a, std::uint32_t b) { return (*this)[a] < (*this)[b]; };
    std::sort(order.begin(), order.end(), by_text);
    const auto same = [&](std::uint32_t a, std::uint32_t b) { return (*this)[a] == (*this)[b]; };
    order.erase(std::unique(order.begin(), order.end(), same), order.end());
    return order;
}

}  // namespace velquor::types::attempts
