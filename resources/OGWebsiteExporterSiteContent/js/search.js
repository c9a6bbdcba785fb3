/*
 * The search box of the site's index page. The index tool writes the list
 * of items both as the page and as data (window.varnothSiteIndex, from
 * "index.json.js"); typing hides the items whose name, kind, tags, label
 * and collections do not hold every typed word.
 */
(function () {
    "use strict";

    function searchText(item) {
        return [item.name, item.kind, item.label].concat(item.tags || [], item.collections || [])
            .join(" ").toLowerCase();
    }

    function start() {
        var box = document.getElementById("site-search");
        var index = window.varnothSiteIndex;
        if (!box || !index || !index.items) return;
        var rows = [];
        for (var i = 0; i < index.items.length; i++) {
            var element = document.getElementById("item-" + index.items[i].uuid);
            if (element) rows.push({ element: element, text: searchText(index.items[i]) });
        }
        box.addEventListener("input", function () {
            var words = box.value.toLowerCase().split(/\s+/).filter(function (w) { return w.length > 0; });
            for (var r = 0; r < rows.length; r++) {
                var shown = words.every(function (w) { return rows[r].text.indexOf(w) !== -1; });
                rows[r].element.style.display = shown ? "" : "none";
            }
            var sections = document.getElementsByClassName("kind");
            for (var s = 0; s < sections.length; s++) {
                var items = sections[s].getElementsByClassName("item"), any = false;
                for (var k = 0; k < items.length; k++) if (items[k].style.display !== "none") any = true;
                sections[s].style.display = any ? "" : "none";
            }
        });
    }

    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
    else start();
})();
