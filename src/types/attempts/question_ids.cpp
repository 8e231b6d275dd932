#include "types/attempts/question_ids.hpp"

#include <algorithm>

namespace velquor::types::attempts {

QuestionIds::QuestionIds(std::initializer_list<std::string_view> ids) {
    for (const std::string_view id : ids) push_back(id);
}

void QuestionIds::push_back(std::string_view id) {
    bytes_.append(id);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

void QuestionIds::clear() noexcept {
    bytes_.clear();
    ends_.clear();
}

std::string_view QuestionIds::operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

std::vector<std::uint32_t> QuestionIds::distinct_sorted() const {
    // An id repeated in a row is passed over before sorting: sorting many
    // equal ids costs as much as sorting as many distinct ones.
    std::vector<std::uint32_t> order;
    order.reserve(size());
    for (std::uint32_t i = 0; i < size(); ++i)
        if (i == 0 || (*this)[i] != (*this)[i - 1]) order.push_back(i);
    const auto by_id = [&](std::uint32_t a, std::uint32_t b) { return (*this)[a] < (*this)[b]; };
    std::sort(order.begin(), order.end(), by_id);
    const auto same = [&](std::uint32_t a, std::uint32_t b) { return (*this)[a] == (*this)[b]; };
    order.erase(std::unique(order.begin(), order.end(), same), order.end());
    return order;
}

}  // namespace velquor::types::attempts
