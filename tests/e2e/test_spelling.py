"""Spelling in text fields, in the real program: a misspelt word typed in a
text area gets the engine's suggestions in its context menu, in the
desktop's language (American English here, with Debian's hunspell-en-us)."""

import os
import unittest

from accessibility import AccessibilityBus
from harness import E2ETestCase, wait_for

APP = "com.tovane.desktop"
DICTIONARY = "/usr/share/hunspell/en_US.dic"

# A text area in the page's top left corner, focused, with large letters so
# that a click finds the first word.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0"><textarea autofocus style="margin:0;border:0;padding:0;width:600px;height:200px;
font:32px/40px sans-serif"></textarea><script>
navigator.sendBeacon('/report', JSON.stringify({kind: 'load'}));
document.querySelector('textarea').addEventListener('input', function () {
  navigator.sendBeacon('/report', JSON.stringify({kind: 'typed', text: this.value}));
});
</script></body></html>"""


@unittest.skipUnless(os.path.exists(DICTIONARY), "no American English dictionary: apt install hunspell-en-us")
class Spelling(E2ETestCase):

    def test_a_misspelt_word_gets_suggestions_in_the_context_menu(self):
        bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(bus.__exit__, None, None, None)
        server = self.server(routes={"/dashboard": ("text/html", PAGE)})
        self.program(env=dict(bus.env(), LANG="en_US.UTF-8", LANGUAGE="", LC_ALL="", LC_MESSAGES=""))
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the page")
        self.desktop.x(["xdotool", "windowactivate", "--sync", window])
        self.desktop.x(["xdotool", "mousemove", "--window", window, "300", "100", "click", "1"], check=True)
        self.desktop.x(["xdotool", "type", "--delay", "60", "Thiss sentense "], check=True)
        wait_for(lambda: any(r["text"] == "Thiss sentense " for r in server.reports_of(kind="typed")),
                 what=f"the text typed (the page saw {server.reports_of(kind='typed')[-1:]})")

        # A right click on the first word: the engine's guesses for it, and
        # its own spelling items.
        def menu():
            self.desktop.x(["xdotool", "key", "Escape"])
            self.desktop.x(["xdotool", "mousemove", "--window", window, "30", "20", "click", "3"], check=True)
            return wait_for(lambda: [w["name"] for w in bus.widgets(APP) if w["role"] == "menu item"],
                            timeout=10, what="the context menu")
        items = wait_for(lambda: (lambda names: "This" in names and names)(menu()), timeout=60,
                         what="a suggestion for the misspelt word")
        self.assertIn("Ignore Spelling", items)


if __name__ == "__main__":
    unittest.main()
