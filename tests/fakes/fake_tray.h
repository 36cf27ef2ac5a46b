#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sync.h"
#include "platform/tray.h"
#include "support/eventually.h"

namespace fakes {

// A tray whose loop runs ready and then waits for end. It records every
// call in order ("icon <n bytes>", "tooltip <text>", "item <id> <title>",
// "separator", "hide <id>", "end") and clicks an item on demand.
class FakeTray final : public platform::Tray {
 public:
  // run fails at once with this text, when set.
  std::string failRun;

  Status run(std::function<void()> ready) override {
    if (!failRun.empty()) return base::Error(failRun);
    ready();
    ended_->wait();
    return Status::Ok();
  }
  void setIcon(std::string_view iconFile) override {
    std::lock_guard lk(mu_);
    icon_ = std::string(iconFile);
    calls_.push_back("icon " + std::to_string(iconFile.size()));
  }
  void setTooltip(const std::string& text) override {
    std::lock_guard lk(mu_);
    tooltip_ = text;
    calls_.push_back("tooltip " + text);
  }
  ItemId addItem(const std::string& title, std::shared_ptr<Clicks> clicks) override {
    std::lock_guard lk(mu_);
    const ItemId id = ++lastId_;
    items_[id] = Item{title, std::move(clicks)};
    calls_.push_back("item " + std::to_string(id) + " " + title);
    return id;
  }
  void addSeparator() override {
    std::lock_guard lk(mu_);
    ++lastId_;
    calls_.push_back("separator");
  }
  void hideItem(ItemId item) override {
    std::lock_guard lk(mu_);
    items_[item].hidden = true;
    calls_.push_back("hide " + std::to_string(item));
  }
  void end() override {
    {
      std::lock_guard lk(mu_);
      calls_.push_back("end");
    }
    ended_->close();
  }

  // Ends the loop the way the session's end would, without end().
  void endOnItsOwn() { ended_->close(); }

  // The user picks the item titled `title`; false when the menu shows no
  // such item.
  bool click(const std::string& title) {
    std::shared_ptr<Clicks> q;
    ItemId id = 0;
    {
      std::lock_guard lk(mu_);
      for (const auto& [itemId, item] : items_) {
        if (item.title == title && !item.hidden) {
          id = itemId;
          q = item.clicks;
        }
      }
    }
    return q && q->offer(id);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::string tooltip() const {
    std::lock_guard lk(mu_);
    return tooltip_;
  }
  std::string icon() const {
    std::lock_guard lk(mu_);
    return icon_;
  }
  // Polls (bounded) until the tooltip reads `want`.
  bool waitTooltip(const std::string& want, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return testsupport::eventually([&] { return tooltip() == want; }, limit);
  }

 private:
  struct Item {
    std::string title;
    std::shared_ptr<Clicks> clicks;
    bool hidden = false;
  };

  mutable std::mutex mu_;
  base::SignalPtr ended_ = base::makeSignal();
  std::vector<std::string> calls_;
  std::map<ItemId, Item> items_;
  std::string tooltip_;
  std::string icon_;
  ItemId lastId_ = 0;
};

}  // namespace fakes
