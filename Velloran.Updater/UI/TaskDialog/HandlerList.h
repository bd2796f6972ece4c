#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Velloran::Updater {

// An event's handlers. Adding and removing swap in a new list with compare-and-swap, so
// any thread may attach or detach while the event is being raised; a handler may detach
// itself from inside its call.
template <typename Sender, typename Args>
class HandlerList {
public:
    using Handler = std::function<void(Sender&, const Args&)>;
    using Token = uint64_t;

    Token Add(Handler handler) {
        const Token token = _nextToken.fetch_add(1) + 1;
        Update([&](List& list) { list.emplace_back(token, handler); });
        return token;
    }

    void Remove(Token token) {
        Update([&](List& list) {
            std::erase_if(list, [&](const auto& entry) { return entry.first == token; });
        });
    }

    void Raise(Sender& sender, const Args& args) const {
        const auto snapshot = _list.load();
        if (!snapshot) {
            return;
        }
        for (const auto& [token, handler] : *snapshot) {
            handler(sender, args);
        }
    }

private:
    using List = std::vector<std::pair<Token, Handler>>;

    template <typename Change>
    void Update(Change change) {
        auto current = _list.load();
        for (;;) {
            auto next = current ? std::make_shared<List>(*current) : std::make_shared<List>();
            change(*next);
            std::shared_ptr<const List> replacement = std::move(next);
            if (_list.compare_exchange_weak(current, replacement)) {
                return;
            }
        }
    }

    std::atomic<std::shared_ptr<const List>> _list;
    std::atomic<Token> _nextToken{0};
};

}  // namespace Velloran::Updater
