#include "platform/posix/streams/output_queue.h"

namespace kavrel {

void OutputQueue::Push(std::string bytes, const std::string& key, bool replaceable) {
  if (!key.empty()) {
    auto older = m_Replaceable.find(key);
    if (older != m_Replaceable.end()) {
      const bool going = m_FrontStarted && older->second == m_Entries.begin();
      if (!going) {
        m_Bytes -= older->second->bytes.size();
        m_Entries.erase(older->second);
        ++m_Replaced;
      }
      m_Replaceable.erase(older);
    }
  }
  m_Bytes += bytes.size();
  m_Entries.push_back({std::move(bytes), key, replaceable && !key.empty()});
  if (m_Entries.back().replaceable) m_Replaceable[key] = std::prev(m_Entries.end());
}

void OutputQueue::PopFront() {
  Entry& front = m_Entries.front();
  if (front.replaceable) {
    auto found = m_Replaceable.find(front.key);
    if (found != m_Replaceable.end() && found->second == m_Entries.begin()) {
      m_Replaceable.erase(found);
    }
  }
  m_Bytes -= front.bytes.size();
  m_Entries.pop_front();
  m_FrontStarted = false;
}

void OutputQueue::Clear() {
  Entries().swap(m_Entries);
  std::unordered_map<std::string, Entries::iterator>().swap(m_Replaceable);
  m_Bytes = 0;
  m_FrontStarted = false;
}

void OutputQueue::ClearWaiting() {
  if (!m_FrontStarted || m_Entries.empty()) {
    Clear();
    return;
  }
  Entries kept;
  kept.splice(kept.begin(), m_Entries, m_Entries.begin());
  Clear();
  m_Entries.swap(kept);
  m_Bytes = m_Entries.front().bytes.size();
  m_Entries.front().replaceable = false;
  m_FrontStarted = true;
}

}  // namespace kavrel
