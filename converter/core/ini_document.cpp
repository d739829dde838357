#include "converter/core/ini_document.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/text_encoding.h"

namespace migratus {
namespace {

constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max() - 1;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

using platform::AsciiLower;
using platform::EqualsIgnoringAsciiCase;

std::uint64_t HashKey(std::uint32_t section, std::string_view key) {
  std::uint64_t h = 1469598103934665603ull ^ (section * 0x9E3779B97F4A7C15ull);
  for (char c : key) {
    h ^= static_cast<unsigned char>(AsciiLower(c));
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
    c = AsciiLower(c);
  return lower;
}

IniDocument::IniDocument(std::string text) : original_(std::move(text)) {
  if (original_.size() > kMaxText) throw std::length_error("INI text too large");
  Parse();
}

std::string_view IniDocument::LineText(const Line& line) const {
  const std::string& store = line.source == Source::Added ? added_ : original_;
  return std::string_view(store).substr(line.offset, line.length);
}

std::string_view IniDocument::KeyOf(std::uint32_t line) const {
  std::string_view text = TrimBlanks(LineText(lines_[line]));
  return TrimBlanks(text.substr(0, text.find('=')));
}

std::string_view IniDocument::SectionNameOf(std::uint32_t section) const {
  const Line& header = lines_[sections_[section].header];
  std::string_view text = LineText(header);
  // An added header is "[" name "]", whatever the name holds.
  if (header.source == Source::Added) return text.substr(1, text.size() - 2);
  if (header.offset == 0 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return Classify(text).name;
}

void IniDocument::Parse() {
  // Line records are made for first headers, indexed key lines, the last key line of each
  // section (the place for new keys) and the last line (the place for new sections). A key line
  // of a repeated name waits here: it gets a record only if no key line follows it in its section.
  struct Waiting {
    std::uint32_t section, offset, length;
    Eol eol;
    std::uint8_t break_length;
  };
  std::optional<Waiting> waiting;
  auto append = [&](std::uint32_t offset, std::uint32_t length, Eol eol,
                    std::uint8_t break_length) {
    auto index = static_cast<std::uint32_t>(lines_.size());
    lines_.push_back({offset, length, kNone, Source::Original, eol, break_length, false});
    if (tail_ == kNone) {
      head_ = index;
    } else {
      lines_[tail_].next = index;
    }
    tail_ = index;
    return index;
  };
  auto settle_waiting = [&] {
    if (!waiting) return;
    sections_[waiting->section].last_key_line =
        append(waiting->offset, waiting->length, waiting->eol, waiting->break_length);
    waiting.reset();
  };

  std::uint32_t current = kNone;  // the section whose keys are being indexed
  const std::size_t size = original_.size();
  std::size_t start = 0;
  while (start < size) {
    auto nl = original_.find('\n', start);
    std::size_t end = nl == std::string::npos ? size : nl;
    Eol eol = nl == std::string::npos ? Eol::None : Eol::Lf;
    std::uint8_t break_length = eol == Eol::None ? 0 : 1;
    std::size_t length = end - start;
    if (eol == Eol::Lf && length > 0 && original_[end - 1] == '\r') {
      eol = Eol::CrLf;
      break_length = 2;
      --length;
    }
    const std::size_t next = nl == std::string::npos ? size : nl + 1;
    const bool last = next == size;
    auto hold = [&] {
      settle_waiting();
      return append(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), eol,
                    break_length);
    };

    std::string_view text(original_.data() + start, length);
    if (start == 0 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    Classified c = Classify(text);
    if (c.kind == LineKind::Header) {
      settle_waiting();
      const std::uint64_t hash = HashKey(kSections, c.name);
      if (FindSlot(kSections, c.name, hash) == kNone) {
        current = AddSection(hold(), hash);
      } else {
        current = kNone;  // a repeated section: the first one is the one used
        if (last) hold();
      }
    } else if (c.kind == LineKind::Key && current != kNone) {
      const std::uint64_t hash = HashKey(current, c.name);
      const bool repeated = FindSlot(current, c.name, hash) != kNone;
      if (repeated && !last) {
        waiting = Waiting{current, static_cast<std::uint32_t>(start),
                          static_cast<std::uint32_t>(length), eol, break_length};
      } else {
        waiting.reset();  // a later key line of the same section takes its place
        std::uint32_t line = hold();
        if (!repeated) Index(current, line, hash);
        sections_[current].last_key_line = line;
      }
    } else if (last) {
      hold();
    }
    start = next;
  }
}

std::uint32_t IniDocument::AddSection(std::uint32_t header, std::uint64_t hash) {
  auto id = static_cast<std::uint32_t>(sections_.size());
  sections_.push_back({header, header});
  Index(kSections, id, hash);
  return id;
}

std::optional<std::uint32_t> IniDocument::FindSection(std::string_view name) const {
  if (last_section_ != kNone && name == last_section_name_) return last_section_;
  std::uint32_t slot = FindSlot(kSections, name, HashKey(kSections, name));
  if (slot == kNone) return std::nullopt;
  last_section_name_.assign(name);
  last_section_ = index_[slot].item;
  return last_section_;
}

std::uint32_t IniDocument::FindKey(std::uint32_t section, std::string_view key) const {
  std::uint32_t slot = FindSlot(section, key, HashKey(section, key));
  return slot == kNone ? kNone : index_[slot].item;
}

std::uint32_t IniDocument::FindSlot(std::uint32_t owner, std::string_view name,
                                    std::uint64_t hash) const {
  if (index_.empty()) return kNone;
  std::size_t mask = index_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = index_[i];
    if (slot.item == kNone) return kNone;
    if (slot.hash == static_cast<std::uint32_t>(hash) && slot.owner == owner &&
        EqualsIgnoringAsciiCase(owner == kSections ? SectionNameOf(slot.item) : KeyOf(slot.item),
                                name))
      return static_cast<std::uint32_t>(i);
  }
}

void IniDocument::Index(std::uint32_t owner, std::uint32_t item, std::uint64_t hash) {
  // Grown at three quarters full: linear probing stays short with this hash, and the index
  // costs far less memory than at half full (it is the largest part of a big document).
  if ((index_count_ + 1) * 4 > index_.size() * 3) GrowIndex();
  std::size_t mask = index_.size() - 1;
  std::size_t i = hash & mask;
  while (index_[i].item != kNone)
    i = (i + 1) & mask;
  index_[i] = {owner, item, static_cast<std::uint32_t>(hash)};
  ++index_count_;
}

void IniDocument::GrowIndex() {
  std::vector<Slot> old = std::move(index_);
  // The first index holds a settings export's few hundred keys without growing (12 KiB).
  index_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  std::size_t mask = index_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.item == kNone) continue;
    std::size_t i = slot.hash & mask;
    while (index_[i].item != kNone)
      i = (i + 1) & mask;
    index_[i] = slot;
  }
}

std::uint32_t IniDocument::AppendLine(std::string_view text) {
  auto offset = static_cast<std::uint32_t>(added_.size());
  added_ += text;
  auto index = static_cast<std::uint32_t>(lines_.size());
  lines_.push_back(
      {offset, static_cast<std::uint32_t>(text.size()), kNone, Source::Added, Eol::CrLf, 0, false});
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
    id = AddSection(line, HashKey(kSections, section));
  }

  const std::uint64_t hash = HashKey(id, key);
  if (std::uint32_t slot = FindSlot(id, key, hash); slot != kNone) {
    const std::uint32_t line = index_[slot].item;
    std::string_view text = LineText(lines_[line]);
    auto eq = text.find('=');
    lines_[line].set = true;
    if (text.substr(eq + 1) == value) return true;
    std::string replaced;
    replaced.reserve(eq + 1 + value.size());
    replaced.append(text.substr(0, eq + 1)).append(value);
    if (lines_[line].source == Source::Added) {
      lines_[line].offset = static_cast<std::uint32_t>(added_.size());
      lines_[line].length = static_cast<std::uint32_t>(replaced.size());
      added_ += replaced;
      return true;
    }
    // An original line keeps its record, which the writer now skips, and the changed line
    // follows it with the same line break.
    std::uint32_t changed = AppendLine(replaced);
    lines_[changed].set = true;
    lines_[changed].eol = lines_[line].eol;
    lines_[changed].next = lines_[line].next;
    lines_[line].next = changed;
    lines_[line].source = Source::Replaced;
    if (tail_ == line) tail_ = changed;
    if (sections_[id].last_key_line == line) sections_[id].last_key_line = changed;
    index_[slot].item = changed;
    return true;
  }

  std::string entry;
  entry.reserve(key.size() + 1 + value.size());
  entry.append(key).append("=").append(value);
  std::uint32_t line = AppendLine(entry);
  lines_[line].set = true;
  LinkAfter(sections_[id].last_key_line, line);
  sections_[id].last_key_line = line;
  // A key holding "=" is read back (and so indexed) as the part before it.
  Index(id, line, key.find('=') == std::string_view::npos ? hash : HashKey(id, KeyOf(line)));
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

void IniDocument::ForEachSetKey(
    const std::function<void(std::string_view, std::string_view, std::string_view)>& visit) const {
  // A key line belongs to the section whose header line last came before it; every key Set
  // reaches is in a first section, whose header is held as a line.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> headers;  // header line, section
  headers.reserve(sections_.size());
  for (std::uint32_t id = 0; id < sections_.size(); ++id)
    headers.emplace_back(sections_[id].header, id);
  std::sort(headers.begin(), headers.end());
  std::uint32_t section = kNone;
  for (std::uint32_t i = head_; i != kNone; i = lines_[i].next) {
    auto header = std::lower_bound(headers.begin(), headers.end(), std::pair{i, 0u});
    if (header != headers.end() && header->first == i) {
      section = header->second;
      continue;
    }
    // A replaced line's key lives on in the changed line after it.
    if (!lines_[i].set || lines_[i].source == Source::Replaced || section == kNone) continue;
    std::string_view text = LineText(lines_[i]);
    visit(SectionNameOf(section), KeyOf(i), text.substr(text.find('=') + 1));
  }
}

bool IniDocument::WriteTo(const std::function<bool(std::string_view)>& sink) const {
  constexpr std::size_t kChunk = 1 << 16;
  std::string buffer;
  buffer.reserve(kChunk + 256);
  // Lines are gathered into chunks; a long stretch of original text goes to the sink as it is.
  auto flush = [&] {
    if (buffer.empty()) return true;
    if (!sink(buffer)) return false;
    buffer.clear();
    return true;
  };
  auto copy = [&](std::string_view stretch) {
    if (stretch.size() < kChunk) {
      buffer += stretch;
      return buffer.size() < kChunk || flush();
    }
    return flush() && sink(stretch);
  };
  const std::string_view original(original_);
  std::size_t copied = 0;  // the original text before this is written
  for (std::uint32_t i = head_; i != kNone; i = lines_[i].next) {
    const Line& line = lines_[i];
    if (line.source != Source::Added) {
      if (line.offset != copied && !copy(original.substr(copied, line.offset - copied)))
        return false;
      copied = std::size_t{line.offset} + line.length + line.break_length;
      if (line.source == Source::Replaced) continue;
    }
    buffer += LineText(line);
    if (line.eol == Eol::CrLf) buffer += "\r\n";
    if (line.eol == Eol::Lf) buffer += '\n';
    if (buffer.size() >= kChunk && !flush()) return false;
  }
  return copy(original.substr(copied)) && flush();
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
