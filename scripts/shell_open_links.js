// Links meant for a new window open with the desktop's default handler: a click on an anchor with target "_blank"
// and a web, mail or telephone address asks the desktop side to open it, and the web view does not handle the click.
(function () {
    'use strict';
    const OPEN_COMMAND = 'plugin:shell|open';
    const OPENABLE_PREFIXES = ['http://', 'https://', 'mailto:', 'tel:'];

    const isOpenable = (href) =>
        typeof href === 'string' && href !== '' && OPENABLE_PREFIXES.some((prefix) => href.startsWith(prefix));

    const onClick = (event) => {
        let element = event.target;
        while (element) {
            if (typeof element.matches === 'function' && element.matches('a')) {
                const href = element.href;
                if (isOpenable(href) && element.target === '_blank') {
                    // The reply is not awaited: the click is taken over whatever the desktop side answers.
                    window.__NATIVE_INTERNALS__.invoke(OPEN_COMMAND, { path: href });
                    event.preventDefault();
                }
                return;
            }
            element = element.parentElement;
        }
    };

    const install = () => {
        const body = document.querySelector('body');
        if (body) {
            body.addEventListener('click', onClick);
        }
    };

    if (document.readyState === 'complete' || document.readyState === 'interactive') {
        install();
    } else {
        window.addEventListener('DOMContentLoaded', install, true);
    }
})();
