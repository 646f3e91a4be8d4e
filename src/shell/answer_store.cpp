/*
 * Keeps parked answers in a mutex-guarded map from random token to slices. park returns the path
 * to fetch them from, and take removes the entry, so each token yields its slices once.
 */
#include "shell/answer_store.hpp"

#include "core/token.hpp"

namespace tessel::shell {

std::string AnswerStore::park(std::vector<std::string> slices) {
    std::lock_guard lock(mutex_);
    std::string token;
    // A new token is drawn on a collision, so one token never names two answers.
    do token = random_token();
    while (answers_.count(token));
    answers_.emplace(token, std::move(slices));
    return std::string(kAnswerPathPrefix) + token;
}

std::optional<std::vector<std::string>> AnswerStore::take(std::string_view token) {
    std::lock_guard lock(mutex_);
    const auto it = answers_.find(token);
    if (it == answers_.end()) return std::nullopt;
    std::vector<std::string> slices = std::move(it->second);
    answers_.erase(it);
    return slices;
}

void AnswerStore::clear() {
    // Declared before the lock so that the old answers are freed after the lock is released.
    std::map<std::string, std::vector<std::string>, std::less<>> gone;
    std::lock_guard lock(mutex_);
    gone.swap(answers_);
}

std::size_t AnswerStore::size() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
}

}  // namespace tessel::shell
