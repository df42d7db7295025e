// The failed-load page's Retry button: loads the failed address again (the page stands in for it, so a reload
// fetches it anew).
(function () {
    const button = document.getElementById("retry");
    if (button)
        button.addEventListener("click", () => location.reload());
})();
