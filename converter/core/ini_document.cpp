#include "converter/core/ini_document.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace migratus {
namespace {

constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max() - 1;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

char LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

std::uint64_t HashKey(std::uint32_t section, std::string_view key) {
  std::uint64_t h = 1469598103934665603ull ^ (section * 0x9E3779B97F4A7C15ull);
  for (char c : key) {
    h ^= static_cast<unsigned char>(LowerChar(c));
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

enum class LineKind { Other, Header, Comment, Key };

struct Classified {
  LineKind kind = LineKind::Other;
  std::string_view name;  // section name of a header, key name of a key line
};

Classified Classify(std::string_view text) {
  std::string_view body = TrimBlanks(text);
  if (body.empty()) return {};
  if (body.front() == '[') {
    body.remove_prefix(1);
    auto close = body.find(']');
    return {LineKind::Header, TrimBlanks(body.substr(0, close))};
  }
  if (body.front() == ';') return {LineKind::Comment, {}};
  auto eq = body.find('=');
  if (eq == std::string_view::npos) return {};
  return {LineKind::Key, TrimBlanks(body.substr(0, eq))};
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = LowerChar(c);
  return lower;
}

IniDocument::IniDocument(std::string text) : original_(std::move(text)) {
  if (original_.size() > kMaxText) throw std::length_error("INI text too large");
  Parse();
}

std::string_view IniDocument::LineText(const Line& line) const {
  const std::string& store = line.added ? added_ : original_;
  return std::string_view(store).substr(line.offset, line.length);
}

std::string_view IniDocument::KeyOf(std::uint32_t line) const {
  std::string_view text = TrimBlanks(LineText(lines_[line]));
  return TrimBlanks(text.substr(0, text.find('=')));
}

void IniDocument::Parse() {
  // One line per line break, and one after the last: sized once, the line table is never
  // copied while it fills and holds no spare room.
  lines_.reserve(static_cast<std::size_t>(std::count(original_.begin(), original_.end(), '\n')) +
                 1);
  std::uint32_t current = kNone;  // the section whose keys are being indexed
  std::size_t start = 0;
  while (start < original_.size()) {
    auto nl = original_.find('\n', start);
    std::size_t end = nl == std::string::npos ? original_.size() : nl;
    Eol eol = nl == std::string::npos ? Eol::None : Eol::Lf;
    std::size_t length = end - start;
    if (eol == Eol::Lf && length > 0 && original_[end - 1] == '\r') {
      eol = Eol::CrLf;
      --length;
    }
    auto index = static_cast<std::uint32_t>(lines_.size());
    lines_.push_back(
        {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), kNone, false, eol});
    if (tail_ == kNone) {
      head_ = index;
    } else {
      lines_[tail_].next = index;
    }
    tail_ = index;

    std::string_view text = LineText(lines_.back());
    if (start == 0 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    Classified c = Classify(text);
    if (c.kind == LineKind::Header) {
      auto lower = LowerAscii(c.name);
      if (section_index_.count(lower) == 0) {
        current = static_cast<std::uint32_t>(sections_.size());
        sections_.push_back({index});
        section_index_.emplace(std::move(lower), current);
      } else {
        current = kNone;  // a repeated section: the first one is the one used
      }
    } else if (c.kind == LineKind::Key && current != kNone) {
      const std::uint64_t hash = HashKey(current, c.name);
      if (FindKey(current, c.name, hash) == kNone) IndexKey(current, index, hash);
      sections_[current].last_key_line = index;
    }
    start = end + 1;
  }
}

std::optional<std::uint32_t> IniDocument::FindSection(std::string_view name) const {
  if (last_section_ != kNone && name == last_section_name_) return last_section_;
  auto it = section_index_.find(LowerAscii(name));
  if (it == section_index_.end()) return std::nullopt;
  last_section_name_.assign(name);
  last_section_ = it->second;
  return it->second;
}

std::uint32_t IniDocument::FindKey(std::uint32_t section, std::string_view key) const {
  return FindKey(section, key, HashKey(section, key));
}

std::uint32_t IniDocument::FindKey(std::uint32_t section, std::string_view key,
                                   std::uint64_t hash) const {
  if (key_index_.empty()) return kNone;
  std::size_t mask = key_index_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = key_index_[i];
    if (slot.line == kNone) return kNone;
    if (slot.hash == static_cast<std::uint32_t>(hash) && slot.section == section &&
        EqualsIgnoringCase(KeyOf(slot.line), key))
      return slot.line;
  }
}

void IniDocument::IndexKey(std::uint32_t section, std::uint32_t line, std::uint64_t hash) {
  // Grown at three quarters full: linear probing stays short with this hash, and the index
  // costs far less memory than at half full (it is the largest part of a big document).
  if ((key_count_ + 1) * 4 > key_index_.size() * 3) GrowKeyIndex();
  std::size_t mask = key_index_.size() - 1;
  std::size_t i = hash & mask;
  while (key_index_[i].line != kNone)
    i = (i + 1) & mask;
  key_index_[i] = {section, line, static_cast<std::uint32_t>(hash)};
  ++key_count_;
}

void IniDocument::GrowKeyIndex() {
  std::vector<Slot> old = std::move(key_index_);
  // The first index holds a settings export's few hundred keys without growing (12 KiB).
  key_index_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  std::size_t mask = key_index_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.line == kNone) continue;
    std::size_t i = slot.hash & mask;
    while (key_index_[i].line != kNone)
      i = (i + 1) & mask;
    key_index_[i] = slot;
  }
}

std::uint32_t IniDocument::AppendLine(std::string_view text) {
  auto offset = static_cast<std::uint32_t>(added_.size());
  added_ += text;
  auto index = static_cast<std::uint32_t>(lines_.size());
  lines_.push_back({offset, static_cast<std::uint32_t>(text.size()), kNone, true, Eol::CrLf});
  return index;
}

void IniDocument::LinkAfter(std::uint32_t after, std::uint32_t line) {
  if (after == kNone) {
    head_ = tail_ = line;
    return;
  }
  // Text is only ever appended after a line that has a line break.
  if (lines_[after].eol == Eol::None) lines_[after].eol = Eol::CrLf;
  lines_[line].next = lines_[after].next;
  lines_[after].next = line;
  if (tail_ == after) tail_ = line;
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  // Room for the longest line this call can add: "[section]" and "key=value".
  if (added_.size() + section.size() + key.size() + value.size() + 3 > kMaxText) return false;

  std::uint32_t id;
  if (auto found = FindSection(section)) {
    id = *found;
  } else {
    std::string header;
    header.reserve(section.size() + 2);
    header.append("[").append(section).append("]");
    std::uint32_t line = AppendLine(header);
    LinkAfter(tail_, line);
    id = static_cast<std::uint32_t>(sections_.size());
    sections_.push_back({line});
    section_index_.emplace(LowerAscii(section), id);
  }

  const std::uint64_t hash = HashKey(id, key);
  if (std::uint32_t line = FindKey(id, key, hash); line != kNone) {
    std::string_view text = LineText(lines_[line]);
    auto eq = text.find('=');
    if (text.substr(eq + 1) == value) return true;
    std::string replaced;
    replaced.reserve(eq + 1 + value.size());
    replaced.append(text.substr(0, eq + 1)).append(value);
    Line& target = lines_[line];
    target.offset = static_cast<std::uint32_t>(added_.size());
    target.length = static_cast<std::uint32_t>(replaced.size());
    target.added = true;
    added_ += replaced;
    return true;
  }

  std::string entry;
  entry.reserve(key.size() + 1 + value.size());
  entry.append(key).append("=").append(value);
  std::uint32_t line = AppendLine(entry);
  LinkAfter(sections_[id].last_key_line, line);
  sections_[id].last_key_line = line;
  // A key holding "=" is read back (and so indexed) as the part before it.
  IndexKey(id, line, key.find('=') == std::string_view::npos ? hash : HashKey(id, KeyOf(line)));
  return true;
}

std::optional<std::string_view> IniDocument::Get(std::string_view section,
                                                 std::string_view key) const {
  auto id = FindSection(TrimBlanks(section));
  if (!id) return std::nullopt;
  std::uint32_t line = FindKey(*id, TrimBlanks(key));
  if (line == kNone) return std::nullopt;
  std::string_view text = LineText(lines_[line]);
  return text.substr(text.find('=') + 1);
}

bool IniDocument::WriteTo(const std::function<bool(std::string_view)>& sink) const {
  constexpr std::size_t kChunk = 1 << 16;
  std::string buffer;
  buffer.reserve(kChunk + 256);
  for (std::uint32_t i = head_; i != kNone; i = lines_[i].next) {
    const Line& line = lines_[i];
    buffer += LineText(line);
    if (line.eol == Eol::CrLf) buffer += "\r\n";
    if (line.eol == Eol::Lf) buffer += '\n';
    if (buffer.size() >= kChunk) {
      if (!sink(buffer)) return false;
      buffer.clear();
    }
  }
  return buffer.empty() || sink(buffer);
}

std::string IniDocument::Text() const {
  std::string text;
  WriteTo([&](std::string_view chunk) {
    text += chunk;
    return true;
  });
  return text;
}

}  // namespace migratus
