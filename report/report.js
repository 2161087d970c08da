// What the script adds to the report; without it every table still shows.
// Sorting by a column, opening what a link in the map points to, naming
// what has focus in the map.
(function () {
  "use strict";

  // A cell's value for sorting: its data-sort attribute, else a number (a
  // decimal or 0x hex text) where it reads as one, else its text.
  function sortValue(cell) {
    if (!cell) return "";
    var given = cell.getAttribute("data-sort");
    var text = given !== null ? given : cell.textContent.trim();
    if (/^0x[0-9a-f]+$/i.test(text)) return parseInt(text, 16);
    if (/^-?[0-9]+(\.[0-9]+)?$/.test(text)) return parseFloat(text);
    return text.toLowerCase();
  }

  function compare(a, b) {
    if (typeof a === typeof b) return a < b ? -1 : a > b ? 1 : 0;
    return typeof a === "number" ? -1 : 1;
  }

  // A header cell sorts its table's rows.
  function sortBy(th) {
    var table = th.closest("table");
    var column = Array.prototype.indexOf.call(th.parentNode.children, th);
    var ascending = th.getAttribute("aria-sort") !== "ascending";
    Array.prototype.forEach.call(th.parentNode.children, function (other) {
      other.removeAttribute("aria-sort");
    });
    th.setAttribute("aria-sort", ascending ? "ascending" : "descending");
    var direction = ascending ? 1 : -1;
    var rows = [];
    Array.prototype.forEach.call(table.tBodies, function (body) {
      Array.prototype.forEach.call(body.rows, function (row) { rows.push(row); });
    });
    var keyedRows = rows.map(function (row, index) {
      return { row: row, key: sortValue(row.cells[column]), index: index };
    });
    keyedRows.sort(function (a, b) {
      return direction * compare(a.key, b.key) || a.index - b.index;
    });
    // Sorted rows stand in the first group; the second (the long list's
    // rest) keeps what passes the first ones.
    var first = table.tBodies[0];
    var shown = first.rows.length;
    var rest = table.tBodies[1];
    keyedRows.forEach(function (item, index) {
      (index < shown || !rest ? first : rest).appendChild(item.row);
    });
  }

  // The folder page's rows, by a head button's key: a number from the
  // row's data, or its path.
  function sortEntries(button) {
    var key = button.getAttribute("data-key");
    var ascending = button.getAttribute("aria-sort") !== "ascending";
    Array.prototype.forEach.call(button.parentNode.children, function (other) {
      other.removeAttribute("aria-sort");
    });
    button.setAttribute("aria-sort", ascending ? "ascending" : "descending");
    var list = button.closest(".pairs").querySelector(".entries");
    var keyed = Array.prototype.map.call(list.children, function (entry, index) {
      var value = key === "path" ? entry.querySelector(".path").textContent
                                 : Number(entry.getAttribute("data-" + key) || -1);
      return { entry: entry, key: value, index: index };
    });
    var direction = ascending ? 1 : -1;
    keyed.sort(function (a, b) { return direction * compare(a.key, b.key) || a.index - b.index; });
    var fragment = document.createDocumentFragment();
    keyed.forEach(function (item) { fragment.appendChild(item.entry); });
    list.appendChild(fragment);
  }

  document.addEventListener("click", function (event) {
    if (!event.target.closest) return;
    var th = event.target.closest("table.sortable thead th");
    if (th) sortBy(th);
    var button = event.target.closest(".pairs-head button");
    if (button) sortEntries(button);
  });
  document.addEventListener("keydown", function (event) {
    var th = event.target.closest && event.target.closest("table.sortable thead th");
    if (th && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      sortBy(th);
    }
  });

  // A folder page's pair details are text in a <noscript> until their row
  // is opened (thousands of pairs' elements would slow the page's opening):
  // made elements here, in place.
  function materialise(entry) {
    var source = entry && entry.querySelector(":scope > noscript");
    if (!source) return;
    source.insertAdjacentHTML("afterend", source.textContent);
    source.parentNode.removeChild(source);
  }
  document.addEventListener("click", function (event) {
    var link = event.target.closest && event.target.closest(".entry > .row .path a");
    if (link) materialise(link.closest(".entry"));
  }, true);

  // Opens everything around the element an anchor names: the tables'
  // <details>, a pair's details on the folder page, a long table's rest.
  function reveal() {
    var id = decodeURIComponent(location.hash.slice(1));
    var entry = /^(e[0-9]+-)/.exec(id);
    if (entry) materialise(document.getElementById(entry[1] + "entry"));
    var target = id && document.getElementById(id);
    if (!target) return;
    for (var node = target; node; node = node.parentElement) {
      if (node.tagName === "DETAILS") node.open = true;
      if (node.tagName === "TBODY" && node.classList.contains("more")) {
        var all = node.closest("details.tbl").querySelector(".all input");
        if (all) all.checked = true;
      }
    }
    target.scrollIntoView({ block: "center" });
  }
  window.addEventListener("hashchange", reveal);
  if (location.hash) reveal();

  // Names the band or range under the pointer or with focus beside the map.
  function describe(event) {
    var link = event.target.closest && event.target.closest("svg.map a");
    if (!link) return;
    var box = link.closest(".mapbox");
    var info = box && box.querySelector(".map-info");
    var title = link.querySelector("title");
    if (info && title) info.textContent = title.textContent.replace(/\n/g, " \u00b7 ");
  }
  document.addEventListener("focusin", describe);
  document.addEventListener("mouseover", describe);
  document.addEventListener("keydown", function (event) {
    var link = event.target.closest && event.target.closest("svg.map a");
    if (link && event.key === "Enter" && link.getAttribute("href")) {
      location.hash = link.getAttribute("href");
    }
  });
})();
