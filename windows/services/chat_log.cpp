#include "windows/services/chat_log.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "core/file/file_access.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

constexpr const char* kLogFolder = "chatlogs";
constexpr const char* kImagesFolder = "chatlogs/images";

// Six upper-case hex digits red, green, blue of an ARGB value.
std::string rgb(std::uint32_t argb) {
  char out[8];
  std::snprintf(out, sizeof out, "%06X", argb & 0xFFFFFFu);
  return out;
}

// Other players' text and names reach a page the player opens in a browser: the five
// characters that could start markup are written as character references.
void appendEscaped(std::string& out, std::string_view utf8) {
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
}

void appendEscaped(std::string& out, std::u16string_view text) { appendEscaped(out, plat::utf16ToUtf8(text)); }

// Every "\n" as CR LF, as a text-mode file of the original platform writes it.
std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The pictures one export copied: each file name in the images folder and the picture
// last copied there.
using CopiedPictures = std::map<std::string, std::string>;

// Copies a picture into the images folder under the part of its path after the last
// separator, and gives that name; an unreadable picture becomes an empty file. A smile
// used on many lines is read and written once: the file already holds it, unless
// another picture of the same name was copied over it since.
std::string copyPicture(const std::string& path, CopiedPictures& copied) {
  const std::size_t cut = path.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const auto [last, first] = copied.try_emplace(name, path);
  if (!first && last->second == path) return name;
  last->second = path;
  servlib::byte_buffer bytes{};
  const bool read = servlib::load_file(path.c_str(), bytes);
  plat::createDirectories(kImagesFolder);
  const std::string target = std::string(kImagesFolder) + "/" + name;
  plat::writeWholeFile(target, read ? bytes.data : nullptr, read ? bytes.size : 0);
  if (read) servlib::byte_buffer_free(bytes);
  return name;
}

}  // namespace

std::string ChatLogFileName(const std::u16string& tabName, std::int64_t unixTime) {
  std::u16string name = tabName;
  for (char16_t& c : name)
    if ((c >= 1 && c <= 31) || std::u16string_view(u"\"<>|:*?\\/").find(c) != std::u16string_view::npos) c = u'_';
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm local{};
  localtime_r(&t, &local);
  char when[64];
  std::snprintf(when, sizeof when, " (%i.%02i.%02i  %02i-%02i).htm", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return std::string(kLogFolder) + "/" + plat::utf16ToUtf8(name) + when;
}

void exportTabHistory(const ChatConfig& config, const ChatConfig::Tab& tab, const ChatData* store) {
  using Mark = ChatData::Message::Mark;
  const std::string fileName = ChatLogFileName(std::u16string(tab.name.view()), plat::unixTime());
  plat::createDirectories(kLogFolder);
  std::FILE* file = std::fopen(plat::resolvePath(fileName).c_str(), "wb");
  if (!file) return;
  std::string page = "<HTML>\n<HEAD><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\" /><TITLE>";
  appendEscaped(page, tab.name.view());
  page += "</TITLE></HEAD>\n<BODY>\n<TABLE width=800 align=center bgcolor=#333333>";
  if (store) {
    CopiedPictures copied;
    for (const ChatData::Message& line : store->messages) {
      if (!(tab.filter & (1u << line.channel))) continue;
      page += "<TR style='color:#" + rgb(config.colors[line.channel]) + "' valign=top>";
      if (!line.author.empty()) {
        page += "<TD align=right>";
        appendEscaped(page, line.authorName());
        page += ":<TD>";
      } else {
        page += "<TD colspan=2>";
      }
      // Characters go out in runs between marks, so a surrogate pair stays one character.
      std::u16string run;
      for (ChatMessageWalk walk(line); !walk.atEnd(); walk.next()) {
        if (!walk.atMark()) {
          run += walk.character();
          continue;
        }
        appendEscaped(page, run);
        run.clear();
        const Mark& m = walk.mark();
        switch (m.kind) {
          case Mark::Image:
            page += "<IMG src='./images/";
            appendEscaped(page, std::string_view(copyPicture(m.image, copied)));
            page += "' />";
            break;
          case Mark::Colour:
            page += m.colour.argb() == 0 ? std::string("</SPAN>") : "<SPAN style='color:#" + rgb(m.colour.argb()) + "'>";
            break;
          case Mark::LinkStart:
            page += m.colour.argb() == 0 ? std::string("<U>") : "<U style='color:#" + rgb(m.colour.argb()) + "'>";
            break;
          case Mark::LinkEnd:
            page += "</U>";
            break;
          default:
            break;
        }
      }
      appendEscaped(page, run);
      page += "\n";
    }
  }
  page += "<TABLE>\n<BODY>\n</HTML>";
  const std::string bytes = withCrLf(page);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}
