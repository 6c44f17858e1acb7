/*
 * Checks that release_notes_to_text turns release-note HTML into plain text: lowercase br and
 * closing block tags become line breaks, li adds a middle dot, other tags are dropped, an unclosed
 * tag drops the rest, entities decode once, and lines are trimmed.
 */
#include "app/release_notes.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(ReleaseNotes, ToPlainText) {
  struct Case {
    std::string html;
    std::string text;
  };
  // In the last two cases only a line equal to the one before it is dropped, and lines are
  // compared after trimming and after blank ones are removed.
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"<p>A</p><p>A</p><ul><li>x &amp; y</li></ul>", "A\n\u00B7 x & y"},
      {"a<br/>b<br />c<br>d", "a\nb\nc\nd"},
      {"a</p>b</div>c</li>d", "a\nb\nc\nd"},
      {"a<BR>b<Br/>c", "abc"},
      {"<p>a<p>b<div>c", "abc"},
      {"<li>one<li>two", "\u00B7 one\u00B7 two"},
      {"<b>bold</b> and <i class=\"x\">italic</i>", "bold and italic"},
      {"a > b", "a  b"},
      {"keep <unclosed tag\nand the rest", "keep"},
      {"&lt;b&gt;not a tag&lt;/b&gt;", "<b>not a tag</b>"},
      {"&amp;lt; stays", "&lt; stays"},
      {"&quot;q&quot; &nbsp;x", "\"q\"  x"},
      {"&nbsp;&nbsp;padded&nbsp;", "padded"},
      {"a\r\nb\r\n", "a\nb"},
      {"\u3000全角空格\u3000<br>\t第二行 ", "全角空格\n第二行"},
      {"\n\n  a  \n\n\n", "a"},
      {"a<br>a<br>b<br>a", "a\nb\na"},
      {"<p> x </p><p>x</p><p> </p><p>x</p>", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(release_notes_to_text(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace kel
