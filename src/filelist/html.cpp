/*
 * Builds the file list as one self-contained web page and writes it to an output file in three
 * steps: the constructor writes the head, style and page header, write_area adds one section per
 * area, and finish_page adds the search-results panel, the footer with totals and index, and the
 * script. The totals and the area index are only known at the end, so they are written in the
 * footer, and the inline script moves them into the empty header slots when the page loads. Each
 * piece of board text goes through html_board_text. The row_ buffer is reused for each piece, so
 * memory stays bounded by kFlushBytes plus one row. commit must follow finish_page.
 */
#include "filelist/html.h"

#include <algorithm>
#include <ctime>

#include "announce/template.h"
#include "base/text.h"
#include "console/cp437.h"
#include "filebase/listing.h"
#include "log/paths.h"
#include "platform/file.h"

namespace pellox {

namespace {

// Rows are collected and written in pieces of about this size.
constexpr size_t kFlushBytes = 64 * 1024;

// Light and dark colours follow prefers-color-scheme. The #results panel's top edge reads --top,
// which the script sets to the sticky header's height, so the panel starts just below the header.
constexpr const char* kStyle = R"(
:root{color-scheme:light dark;--fg:#1d1d1f;--bg:#fdfdfb;--muted:#666;--line:#ddd;--accent:#0b5cad;--new:#e7f6e7;--newfg:#1a6b1a}
@media (prefers-color-scheme:dark){:root{--fg:#e8e8e8;--bg:#17181a;--muted:#9a9a9a;--line:#333;--accent:#6cb2ff;--new:#17301a;--newfg:#8fdc8f}}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,sans-serif;color:var(--fg);background:var(--bg)}
#top{position:sticky;top:0;z-index:1;background:var(--bg);border-bottom:1px solid var(--line);padding:.6em 1em}
h1{margin:0;font-size:1.4em}
.meta{color:var(--muted);margin:.1em 0 .4em}
#search{display:flex;gap:.8em;align-items:center;flex-wrap:wrap}
#q{flex:1 1 20em;max-width:40em;font:inherit;padding:.35em .6em;border:1px solid var(--line);border-radius:4px;background:var(--bg);color:var(--fg)}
#count{color:var(--muted)}
.index{padding:.4em 1em;columns:18em;border-bottom:1px solid var(--line)}
.index:empty{display:none}
.index a{display:block;color:var(--accent);text-decoration:none}
.index a:hover{text-decoration:underline}
main{padding:0 1em 2em}
section.area{content-visibility:auto;contain-intrinsic-size:auto 40em}
h2{font-size:1.15em;margin:1.2em 0 .1em}
table{border-collapse:collapse;width:100%;table-layout:fixed}
col.a{width:12em}col.n{width:13em}col.s{width:7em}col.d{width:7.5em}col.l{width:4em}
th.r{text-align:right}
th,td{text-align:left;vertical-align:top;padding:.15em .5em;border-bottom:1px solid var(--line)}
th{font-weight:600;color:var(--muted)}
td.n{font-family:ui-monospace,monospace;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
td.s,td.d,td.l{white-space:nowrap;text-align:right;font-variant-numeric:tabular-nums}
td.t{white-space:pre-wrap;font-family:ui-monospace,monospace;font-size:.92em}
tr.new td.n::after{content:"new";margin-left:.5em;padding:0 .35em;border-radius:3px;font:600 .75em system-ui,sans-serif;background:var(--new);color:var(--newfg)}
tr.off td{color:var(--muted)}
tr.c td{font-style:italic;color:var(--muted)}
#results{position:fixed;left:0;right:0;bottom:0;top:var(--top,8em);overflow:auto;padding:.6em 1em 2em;background:var(--bg);contain:strict}
td.a{overflow:hidden;text-overflow:ellipsis;white-space:nowrap;color:var(--muted)}
#more{margin-top:.8em;font:inherit;padding:.3em .8em}
[hidden]{display:none!important}
)";

// The search: the rows whose name or description holds every word typed
// (any case) are listed in a table of results, at most a frame's work at a
// time: the search itself is one pass over the rows' texts; the results
// table, a panel over the areas under the heading (the areas' tables stay as
// they are, so that nothing of them is laid out again), gets the first 50
// matching rows (more on request). An empty box shows the areas again. The filter runs at most
// once a frame; the time of the last one is kept for the benchmark.
constexpr const char* kScript = R"(
(function(){
[['totals','totals-end'],['index','index-end']].forEach(function(p){
 var to=document.getElementById(p[0]),from=document.getElementById(p[1]);
 if(to&&from){to.replaceWith(from);from.id=p[0];}});
var q=document.getElementById('q'),count=document.getElementById('count'),main=document.querySelector('main'),
    res=document.getElementById('results'),body=res.querySelector('tbody'),more=document.getElementById('more');
var rows=[],texts=[],areas=[],matches=[],shown=0,pending=0,PAGE=50;
document.querySelectorAll('section.area').forEach(function(s){
 var h=s.querySelector('h2'),name=h.textContent,m=s.querySelector('p.meta');
 if(m)h.after(m);
 s.querySelectorAll('tbody tr:not(.c)').forEach(function(r){rows.push(r);texts.push(r.textContent.toLowerCase());areas.push(name);});});
function showMore(){
 var end=Math.min(matches.length,shown+PAGE),frag=document.createDocumentFragment();
 for(;shown<end;shown++){var i=matches[shown],r=rows[i].cloneNode(true),a=document.createElement('td');
  a.className='a';a.textContent=areas[i];r.insertBefore(a,r.firstChild);frag.appendChild(r);}
 body.appendChild(frag);more.hidden=shown>=matches.length;
 more.textContent='Show '+Math.min(PAGE,matches.length-shown)+' more of '+(matches.length-shown);}
function apply(){
 pending=0;var t0=performance.now();
 var words=q.value.toLowerCase().split(/\s+/).filter(Boolean);
 if(!words.length){res.hidden=true;count.textContent=rows.length+' files';}
 else{matches=[];
  for(var i=0;i<texts.length;i++){var t=texts[i],m=true;
   for(var w=0;w<words.length;w++){if(t.indexOf(words[w])<0){m=false;break;}}
   if(m)matches.push(i);}
  body.textContent='';shown=0;showMore();res.hidden=false;
  count.textContent=matches.length+' of '+rows.length+' files match';}
 window.pelloxFilterMs=performance.now()-t0;}
function place(){document.documentElement.style.setProperty('--top',document.getElementById('top').offsetHeight+'px');}
place();window.addEventListener('resize',place);
q.addEventListener('input',function(){if(!pending)pending=requestAnimationFrame(apply);});
more.addEventListener('click',showMore);
window.pelloxFilter=function(text){q.value=text;apply();};
apply();
})();
)";

// "1 file", "2 files".
std::string count_of(uint64_t n, const char* one, const char* many) {
  // n == 1 alone takes the singular, so 0 reads "0 files".
  return strfmt("%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : many);
}

std::string iso_date(const std::tm& t) {
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return strfmt("%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

}  // namespace

// Quotes are escaped as well as <, > and &, so the result also fits inside a quoted attribute. The
// reserve is only a lower bound, since each escape grows the text.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Bytes are filtered before conversion, so the tests here compare raw code-page bytes, not UTF-8.
std::string html_board_text(std::string_view cp437) {
  std::string utf8;
  utf8.reserve(cp437.size());
  for (size_t i = 0; i < cp437.size(); ++i) {
    const auto byte = static_cast<uint8_t>(cp437[i]);
    // Trace for ESC [ 1 ; 3 1 m: i jumps past '[', the loop stops on 'm' (within '@'..'~'), and
    // continue with the for's ++i steps past it. An unterminated sequence runs to the end of the
    // text. A lone ESC not followed by '[' drops only itself.
    if (byte == 0x1B) {
      // An ANSI sequence: ESC [ parameters and a final byte from '@' to '~'.
      if (i + 1 < cp437.size() && cp437[i + 1] == '[') {
        i += 2;
        while (i < cp437.size() && !(cp437[i] >= '@' && cp437[i] <= '~')) ++i;
      }
      continue;
    }
    // This also drops '\n', which is why write_area splits descriptions into lines before cleaning
    // each one.
    if (byte < 0x20 || byte == 0x7F) continue;
    append_cp437_utf8(utf8, byte);
  }
  // Escaping comes after the conversion, so the added entities are never run through the code-page
  // conversion.
  return html_escape(utf8);
}

HtmlList::HtmlList(const std::string& path, HtmlListOptions options) : options_(std::move(options)) {
  out_ = open_output(path, false);
  const std::string title = html_board_text(options_.board_name);
  // The totals paragraph and the index nav are left empty here. The script replaces them with the
  // footer's totals-end and index-end once the page loads.
  row_ = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         title + " \xE2\x80\x94 files</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<header id=\"top\">\n<h1>" + title + "</h1>\n<p class=\"meta\" id=\"totals\"></p>\n"
         "<div id=\"search\"><input id=\"q\" type=\"search\" placeholder=\"Search names and descriptions\" "
         "aria-label=\"Search names and descriptions\" autocomplete=\"off\"><span id=\"count\" "
         "aria-live=\"polite\"></span></div>\n</header>\n<nav class=\"index\" id=\"index\"></nav>\n<main>\n";
  put(row_);
  row_.clear();
}

HtmlList::~HtmlList() = default;

void HtmlList::put(std::string_view text) { put_text(out_->file(), out_->path, text); }

void HtmlList::write_area(const AreaContext& ctx, const std::vector<FileEntry>& entries) {
  // The same test picks both the areas and the rows kept under new_only, and it marks rows as new
  // in either mode.
  auto young = [this](const FileEntry& e) { return is_new_on_list(e, options_.max_days); };
  // An area without new files leaves no trace in a page of new files.
  if (options_.new_only && std::none_of(entries.begin(), entries.end(), young)) return;

  const std::string name = html_board_text(ctx.area.name);
  // The section id counts written sections from 0, not area numbers. finish_page builds its
  // #area-i links from the same order in areas_, so each link reaches its section even when areas
  // are skipped.
  const unsigned index = static_cast<unsigned>(areas_.size());
  std::string& text = row_;
  text = strfmt("<section class=\"area\" id=\"area-%u\">\n<h2>Area %u: ", index, unsigned{ctx.area.number}) + name +
         "</h2>\n<table>\n<colgroup><col class=\"n\"><col class=\"s\"><col class=\"d\"><col class=\"l\"><col></colgroup>\n"
         "<thead><tr><th>Name</th><th class=\"r\">Size</th><th class=\"r\">Date</th><th class=\"r\">DLs</th>"
         "<th>Description</th></tr></thead>\n<tbody>\n";
  // Comment rows add to none of these counters, so files and bytes cover real files only.
  unsigned files = 0, fresh = 0;
  uint64_t bytes = 0;
  std::string description;
  for (const FileEntry& e : entries) {
    const bool is_new = young(e);
    if (options_.new_only && !is_new) continue;
    if (e.is_comment()) {
      // Comment rows span all five columns. The script's tr:not(.c) keeps them out of the search.
      text += "<tr class=\"c\"><td colspan=\"5\">" + html_board_text(e.filedescr) + "</td></tr>\n";
      continue;
    }
    std::string descr = e.filedescr;
    // The counter is handled on a copy, so the caller's entry keeps its description. A result of 0
    // or below is shown as 0.
    const long downloads = handle_dl_counter(descr, DL_STRIP, descr.size() + 1, options_.counters);
    // The description's lines stay lines; each is cleaned on its own.
    description.clear();
    size_t start = 0;
    for (;;) {
      size_t lf = descr.find('\n', start);
      description += html_board_text(std::string_view(descr).substr(start, lf == std::string::npos ? lf : lf - start));
      if (lf == std::string::npos) break;
      description += '\n';
      start = lf + 1;
    }
    ++files;
    if (is_new) ++fresh;
    // New takes precedence: a new file that is also missing gets the "new" badge, not the muted
    // offline style.
    text += is_new ? "<tr class=\"new\">" : e.is_missing() ? "<tr class=\"off\">" : "<tr>";
    text += "<td class=\"n\">" + html_board_text(e.name) + "</td>";
    if (e.is_missing()) {
      // A missing file shows missing_text in place of its size, leaves the date empty and adds
      // nothing to bytes.
      text += "<td class=\"s\">" + html_board_text(options_.missing_text) + "</td><td class=\"d\"></td>";
    } else {
      bytes += e.size;
      text += strfmt("<td class=\"s\">%lu</td><td class=\"d\">", static_cast<unsigned long>(e.size)) + iso_date(e.tm) +
              "</td>";
    }
    text += strfmt("<td class=\"l\">%ld</td>", downloads > 0 ? downloads : 0L);
    text += "<td class=\"t\">" + description + "</td></tr>\n";
    // Rows pile up in text and are written once it reaches 64 KiB. For example, an area of 2,000
    // rows of about 100 bytes goes out in about three writes instead of one 200 KB string.
    if (text.size() >= kFlushBytes) {
      put(text);
      text.clear();
    }
  }
  // The area's figures follow its table in the file; the page's script moves
  // them under its heading.
  text += "</tbody>\n</table>\n<p class=\"meta\">" + count_of(files, "file", "files") + ", " +
          count_of(bytes, "byte", "bytes");
  // The area's request text, if any, follows the figures on the same line.
  if (!ctx.request.short_text.empty()) text += " \xC2\xB7 requests: " + html_board_text(ctx.request.short_text);
  text += "</p>\n</section>\n";
  put(text);
  text.clear();

  // The area is recorded only once its section is fully written, so the index and totals list
  // exactly the written sections.
  areas_.push_back({ctx.area.number, name, files});
  total_files_ += files;
  total_new_ += fresh;
  total_size_ += bytes;
}

void HtmlList::finish_page() {
  // The date shown is the run's time from options_.now, not the moment the page is finished.
  std::tm t{};
  const std::time_t now = static_cast<std::time_t>(options_.now);
  localtime_r(&now, &t);
  // The results table starts with an empty tbody. The script fills it with clones of matching
  // rows, adding an Area cell in front, which is why it has one more column than the area tables.
  std::string end =
      "</main>\n<section id=\"results\" hidden>\n<table>\n<colgroup><col class=\"a\"><col class=\"n\"><col class=\"s\">"
      "<col class=\"d\"><col class=\"l\"><col></colgroup>\n<thead><tr><th>Area</th><th>Name</th><th class=\"r\">Size</th>"
      "<th class=\"r\">Date</th><th class=\"r\">DLs</th><th>Description</th></tr></thead>\n<tbody></tbody>\n</table>\n"
      "<button id=\"more\" type=\"button\" hidden></button>\n</section>\n";
  // The totals and the index are known only now: they close the page, and
  // its script moves them under the heading.
  end += strfmt("<footer>\n<p class=\"meta\" id=\"totals-end\">%s %02d:%02d \xC2\xB7 ", iso_date(t).c_str(), t.tm_hour,
                t.tm_min) +
         count_of(areas_.size(), "area", "areas") + " \xC2\xB7 " + count_of(total_files_, "file", "files") +
         " \xC2\xB7 " + count_of(total_size_, "byte", "bytes");
  // The new count covers only the rows marked new in the written areas.
  end += strfmt(" \xC2\xB7 %u new in %u days</p>\n<nav class=\"index\" id=\"index-end\">\n", total_new_,
                unsigned{options_.max_days});
  for (size_t i = 0; i < areas_.size(); ++i)
    end += strfmt("<a href=\"#area-%zu\">%u \xC2\xB7 ", i, areas_[i].number) + areas_[i].name +
           strfmt(" (%u)</a>\n", areas_[i].files);
  end += "</nav>\n</footer>\n<script>";
  end += kScript;
  end += "</script>\n</body>\n</html>\n";
  put(end);
}

// Ownership of the output passes to commit_output, so finish_page must come first, and nothing may
// be put after this.
void HtmlList::commit() { commit_output(std::move(out_)); }

}  // namespace pellox
