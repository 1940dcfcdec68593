#include "platform/monitor_front.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/clock.h"

namespace kiv::platform {

namespace {

MonitorCursor CursorOf(const Screen& screen) {
  return {static_cast<uint8_t>(screen.cursor_column()), static_cast<uint8_t>(screen.cursor_row()),
          screen.cursor_shape() != CursorShape::kHidden};
}

class MonitorFront : public ConsoleFront {
 public:
  // A null inner front is replaced by a headless one; server is used right here and must not be
  // null.
  MonitorFront(std::unique_ptr<ConsoleFront> inner, std::shared_ptr<MonitorServer> server,
               Clock& clock)
      : inner_(inner ? std::move(inner) : MakeHeadlessFront()),
        server_(std::move(server)),
        clock_(clock) {
    server_->WatchExtra(inner_->WakeFd());
  }

  void Draw(const Screen& screen) override {
    inner_->Draw(screen);
    for (int row = 1; row <= kScreenRows; ++row) pending_[row - 1] |= screen.RowChanged(row);
    if (CursorOf(screen) != cursor_sent_) cursor_pending_ = true;
    if (BatchDueInMs() == 0) SendBatch(screen);
  }

  // The local keyboard is read only when the epoll set says it has input,
  // which spares an idle door ncurses's own look at it.
  void ReadKeys(KeyQueue& keys) override {
    std::string typed;
    if (server_->Service(typed)) inner_->ReadKeys(keys);
    server_->WatchExtra(inner_->WakeFd());
    keys.Push(typed);
  }

  int WakeFd() const override { return server_->WakeFd(); }
  bool Shows() const override { return inner_->Shows() || server_->HasWindows(); }

  // The idle wait also comes round when a client's time to say Hello runs
  // out, so that a silent client is dropped on time even in a door that
  // otherwise sleeps for a minute.
  int DrawDueInMs() const override {
    const int batch = BatchDueInMs();
    const int service = server_->ServiceDueInMs();
    if (batch < 0 || service < 0) return std::max(batch, service);
    return std::min(batch, service);
  }

  void Beep() override {
    inner_->Beep();
    server_->RingBell();
  }

  void Restore() override {
    inner_->Restore();
    server_->WatchExtra(inner_->WakeFd());
  }

 private:
  int BatchDueInMs() const {
    bool any =
        cursor_pending_ || std::find(pending_.begin(), pending_.end(), true) != pending_.end();
    if (!any) return -1;
    int64_t since = clock_.Milliseconds() - last_batch_ms_;
    return since >= kMonitorBatchMs ? 0 : static_cast<int>(kMonitorBatchMs - since);
  }

  void SendBatch(const Screen& screen) {
    std::array<Cell, kScreenColumns> cells;
    for (int row = 1; row <= kScreenRows; ++row) {
      if (!pending_[row - 1]) continue;
      // Cells are read as they stand now, so a row that changed several times since the last batch
      // goes out once, in its latest state.
      for (int column = 1; column <= kScreenColumns; ++column)
        cells[column - 1] = screen.At(column, row);
      server_->ShowRow(row, cells);
      pending_[row - 1] = false;
    }
    cursor_sent_ = CursorOf(screen);
    server_->ShowCursor(cursor_sent_);
    cursor_pending_ = false;
    last_batch_ms_ = clock_.Milliseconds();
  }

  std::unique_ptr<ConsoleFront> inner_;
  std::shared_ptr<MonitorServer> server_;
  Clock& clock_;
  std::array<bool, kScreenRows> pending_{};
  bool cursor_pending_ = false;
  MonitorCursor cursor_sent_;
  // One interval before zero, so that the first change is due at once even on a clock that reads
  // 0.
  int64_t last_batch_ms_ = -kMonitorBatchMs;
};

}  // namespace

std::unique_ptr<ConsoleFront> MakeMonitorFront(std::unique_ptr<ConsoleFront> inner,
                                               std::shared_ptr<MonitorServer> server,
                                               Clock& clock) {
  return std::make_unique<MonitorFront>(std::move(inner), std::move(server), clock);
}

}  // namespace kiv::platform
