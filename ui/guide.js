// The built-in guide: seven topics on tabs, annotated pictures that open enlarged, jumps to the
// pages where a step is done, and the browser extension's installer. The content is built as
// soon as this script runs, before the shell wires buttons by attribute.
(() => {
  'use strict';

  const $ = (id) => document.getElementById(id);

  const tabs = [
    ['start', 'Быстрый старт'],
    ['ozon', 'Ozon'],
    ['wb', 'Wildberries'],
    ['extension', 'Расширение Ozon'],
    ['polka', 'Ozon Полка'],
    ['labels', 'Этикетки'],
    ['help', 'Помощь'],
  ];
  const urls = { chrome: 'chrome://extensions/', edge: 'edge://extensions/', yandex: 'browser://extensions/' };

  // Builds an element: attributes, then children (strings become text nodes).
  function el(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (name === 'hidden') node.hidden = Boolean(value);
      else node.setAttribute(name, value);
    }
    node.append(...children);
    return node;
  }

  const section = (heading, ...body) => el('div', { class: 'card guide-article' }, el('h2', {}, heading), ...body);
  const step = (title, text) => el('li', {}, el('strong', {}, title), el('p', {}, text));
  const steps = (...items) => el('ol', { class: 'guide-steps' }, ...items);
  const jump = (page, text, market = '') =>
    el('button', { type: 'button', class: 'secondary', 'data-page': page, 'data-setup-market': market }, text + ' ↗');

  function shot(name, caption) {
    const path = 'guide/' + name + '.svg';
    return el('figure', { class: 'guide-figure' },
      el('button', { type: 'button', class: 'guide-zoom', 'data-guide-image': path, 'aria-label': 'Увеличить: ' + caption },
        el('img', { src: path, loading: 'lazy', alt: caption }),
        el('span', { class: 'zoom-badge' }, 'Увеличить ↗')),
      el('figcaption', {}, caption));
  }

  function channelButtons() {
    return el('div', { class: 'contact-links' },
      el('button', { type: 'button', class: 'icon-link', title: 'Открыть Telegram-канал', 'aria-label': 'Открыть Telegram-канал', 'data-external': 'telegram_channel' },
        el('img', { src: 'telegram.svg', alt: '' }), el('span', { class: 'corner-arrow' }, '↗')),
      el('button', { type: 'button', class: 'icon-link', title: 'Открыть канал Max', 'aria-label': 'Открыть канал Max', 'data-external': 'max_channel' },
        el('span', { class: 'max-icon-crop' }, el('img', { src: 'max-contact.webp', alt: '' })),
        el('span', { class: 'corner-arrow' }, '↗')));
  }

  function installer() {
    const browser = el('select', { id: 'extension-browser' });
    for (const [id, name] of [['chrome', 'Google Chrome'], ['edge', 'Microsoft Edge'], ['yandex', 'Яндекс Браузер']]) {
      browser.add(new Option(name, id));
    }
    return el('div', { class: 'extension-installer' },
      el('label', { class: 'field browser-field' }, 'Ваш браузер', browser),
      el('div', { class: 'button-row' },
        el('button', { type: 'button', id: 'prepare-extension', class: 'secondary' }, 'Обновить файлы'),
        el('button', { type: 'button', id: 'download-extension', class: 'secondary' }, 'Скачать ZIP')),
      el('p', { id: 'extension-result', class: 'action-feedback', role: 'status', hidden: true }),
      el('div', { id: 'extension-ready', hidden: true },
        el('label', { class: 'field', for: 'extension-folder' }, 'Папка расширения'),
        el('div', { class: 'copy-row' },
          el('input', { id: 'extension-folder', type: 'text', readonly: '', 'aria-label': 'Папка расширения' }),
          el('button', { type: 'button', id: 'copy-extension-folder', class: 'secondary' }, 'Копировать')),
        el('div', { class: 'button-row' },
          el('button', { type: 'button', id: 'open-extension-browser', class: 'secondary' }, 'Открыть страницу расширений ↗'),
          el('button', { type: 'button', id: 'open-extension-folder', class: 'text-link' }, 'Открыть папку'))),
      el('p', { class: 'hint' }, 'Адрес страницы: ', el('code', { id: 'extension-page-url' }, urls.chrome), ' ',
        el('button', { type: 'button', id: 'copy-extension-url', class: 'text-link' }, 'Копировать адрес')));
  }

  const contents = {
    start: () => [section('Начните с трёх действий',
      steps(
        step('Подключите площадку', 'Вверху «Печать» видны подключения Ozon и Wildberries. Для Ozon установите расширение — оно подключится автоматически. Для WB откройте приёмку и нажмите «Подключить WB».'),
        step('Выберите принтер один раз', 'В «Печать» выберите устройство Windows. Оно будет печатать все этикетки, включая Ozon Полку.'),
        step('Проверьте этикетку', 'Выберите площадку, размер рулона и шаблон. Размер и шрифт номера видны здесь же; стандартный размер — 85%. Сохраните настройки, введите номер и код, нажмите «Напечатать».')),
      shot('print', 'Принтер, формат и ручная печать'),
      jump('print', 'Настроить печать'))],
    ozon: () => [section('Ozon: приёмка и отправка',
      steps(
        step('Подключите браузер', 'Вверху «Печать» установите расширение. Оно подключится к Кавителу автоматически — код вводить не нужно.'),
        step('Примите машину', 'В Турбо ПВЗ откройте приёмку перевозки, сканируйте и раскладывайте товары: этикетка печатается, как только товару назначено место. Возвратный поток «Возврат-3» печатается как «ВП-3», прямой «прямой поток-1» — как «ПП-1». Настройки берутся из этикеток «Ячейки и потоки» на странице «Печать», шапка OZON добавляется сама.'),
        step('Отправьте возвраты', 'Оформляйте возврат и перевозку в Турбо ПВЗ. Ассистент перенесёт в открытую перевозку доступные тарные ящики.'),
        step('Переместите товар Ozon Полки', 'Откройте «Ozon Полка» → перемещение и назначьте новую ячейку. Размер и приставка номера задаются в «Печать» → «Ozon Полка».')),
      shot('ozon', 'Код подключения расширения Ozon'),
      el('div', { class: 'guide-shortcuts' }, jump('connect', 'Подключить Ozon', 'ozon'), jump('assistant', 'Ассистент Ozon')))],
    wb: () => [section('Wildberries: подключение и печать',
      steps(
        step('Откройте приложение WB', 'Оставьте приёмку WB на экране. Вверху «Печать», в блоке Wildberries нажмите «Подключить WB». Вход в профиль через Кавител не нужен.'),
        step('Выберите этикетку', 'В «Печать» выберите Wildberries, размер рулона и оформление. Общий принтер уже выбран.'),
        step('Принимайте товары', 'Откройте приёмку WB и сканируйте товар. Когда карточка покажет новую ячейку и штрихкод, Кавител отправит этикетку на печать.')),
      shot('wb', 'Подключение Wildberries без ввода профиля в Кавител'),
      jump('connect', 'Подключить WB', 'wb'))],
    extension: () => [section('Единое расширение Кавител',
      installer(),
      steps(
        step('Выберите браузер', 'Кавител уже подготовил файлы. Выберите браузер, скопируйте путь папки и откройте страницу расширений.'),
        step('Загрузите расширение', 'Откройте страницу расширений, включите режим разработчика и нажмите «Загрузить распакованное». Укажите подготовленную папку.'),
        step('Подключите компьютер', 'Расширение само подключится к Кавителу. Печать, ассистент Ozon и наблюдение за Полкой работают вместе; после входа в Турбо ПВЗ откроется закреплённая вкладка наблюдения.')),
      el('p', { class: 'hint' }, 'Устанавливать расширение в браузер нужно один раз. Файлы папки обновляются вместе с Кавителом, и расширение с версии 0.6.0 перезагружается само, когда они меняются; после более старой версии нажмите «↻» на странице расширений. Отдельное расширение для Полки больше не нужно.'),
      shot('browser', 'Где включить режим разработчика и загрузить расширение'))],
    labels: () => [section('Размер и оформление',
      steps(
        step('Размер — как на рулоне', 'Выберите готовый размер или введите ширину и высоту в миллиметрах. Разрешение dpi должно совпадать с принтером.'),
        step('Выберите шаблон', 'Классический, с логотипом, контраст, рамка или билет. Во всех вариантах номер подчёркнут.'),
        step('Добавьте свою картинку', 'Выберите «Своя картинка» и загрузите PNG, JPG или WebP до 4 МБ. Настройте положение или рамку.'),
        step('Сохраните изменения', 'Нажмите «Сохранить настройки». Формат и оформление у WB, Ozon и Ozon Полки свои, принтер общий. На бумаге каждая этикетка повёрнута на 180°, а предпросмотр показывает её прямо.')),
      jump('print', 'Открыть этикетки'))],
    polka: () => [section('Голосовые напоминания Ozon Полки',
      steps(
        step('Войдите в Турбо ПВЗ', 'Установите единое расширение Кавител и войдите в Ozon в выбранном браузере.'),
        step('Включите наблюдение', 'В разделе «Ozon Полка» включите наблюдение и голос. Расширение создаст одну закреплённую вкладку; работайте в обычной вкладке.'),
        step('Проверьте голос', 'Нажмите «Проверить голос». Кавител сообщит о новом товаре, напомнит через 15 минут и предупредит за 5 минут до срока со страницы.'),
        step('Обработайте товар в Ozon', 'Когда Ozon подтвердит обработку, напоминания прекратятся. Если браузер закрыт, компьютер спит или выполнен выход из Ozon, свежие данные недоступны.')),
      jump('polka', 'Открыть настройки уведомлений'))],
    help: () => [
      section('Если этикетка не выходит',
        el('dl', { class: 'guide-answers' },
          el('dt', {}, 'Проверьте три вещи'),
          el('dd', {}, 'Выбран принтер и включена автопечать; для WB открыто приложение Wildberries, для Ozon подключено расширение.'),
          el('dt', {}, 'Этикетка обрезана или принтер пропускает рулон'),
          el('dd', {}, 'Сверьте размер в Кавителе и драйвере Windows. Установите сдвиги 0 мм и откалибруйте датчик принтера.'),
          el('dt', {}, 'Текст приложения мелкий'),
          el('dd', {}, 'Кнопки A− / A+ вверху или «Настройки» → «Масштаб приложения». До 200%. Размер этикетки не меняется.'))),
      el('article', { class: 'guide-support' },
        el('div', {},
          el('p', { class: 'overline' }, 'НОВОСТИ И ПОМОЩЬ'),
          el('h2', {}, 'Каналы Кавитела'),
          el('p', {}, 'Обновления и полезные инструкции — в наших каналах.')),
        el('div', {},
          el('p', {}, 'Нажмите на значок, чтобы открыть канал'),
          channelButtons()))],
  };

  function build() {
    const list = el('div', { class: 'guide-tabs', role: 'tablist', 'aria-label': 'Темы инструкции' });
    for (const [id, label] of tabs) {
      list.append(el('button', {
        type: 'button', id: 'guide-tab-' + id, role: 'tab', 'aria-controls': 'guide-panel-' + id,
        'data-guide-tab': id, 'aria-selected': String(id === 'start'),
      }, label));
    }
    const panels = ['start', 'ozon', 'wb', 'extension', 'labels', 'polka', 'help'].map((id) => el('div', {
      id: 'guide-panel-' + id, class: 'guide-panel', role: 'tabpanel', 'aria-labelledby': 'guide-tab-' + id, hidden: id !== 'start',
    }, ...contents[id]()));
    $('guide-content').replaceChildren(el('p', { class: 'intro' }, 'Коротко о подключении и работе.'), list, ...panels);
  }

  function show(id) {
    if (!tabs.some(([tab]) => tab === id)) return;
    for (const tab of document.querySelectorAll('[data-guide-tab]')) {
      const selected = tab.dataset.guideTab === id;
      tab.setAttribute('aria-selected', String(selected));
      tab.tabIndex = selected ? 0 : -1;
    }
    for (const panel of document.querySelectorAll('.guide-panel')) panel.hidden = panel.id !== 'guide-panel-' + id;
    window.scrollTo(0, 0);
  }

  // The topic a key leads to from `id`, or nothing for keys left to the browser.
  function stepTab(id, key) {
    const at = tabs.findIndex(([tab]) => tab === id);
    const count = tabs.length;
    const to = { Home: 0, End: count - 1, ArrowRight: (at + 1) % count, ArrowLeft: (at + count - 1) % count }[key];
    return to === undefined ? null : tabs[to][0];
  }

  function init(shell) {
    const { rpc, action, page, selectMarket } = shell;
    const result = $('extension-result');
    const setFeedback = (text) => {
      result.textContent = text;
      result.classList.remove('error');
      result.hidden = !text;
    };
    const showUrl = () => {
      $('extension-page-url').textContent = urls[$('extension-browser').value];
    };
    const showPackage = (extension) => {
      $('extension-folder').value = extension.folder;
      $('extension-ready').hidden = false;
    };
    const copy = (button, text) => action(async () => {
      await navigator.clipboard.writeText(text);
      button.textContent = 'Скопировано';
    }, result);

    for (const tab of document.querySelectorAll('[data-guide-tab]')) {
      tab.addEventListener('click', () => show(tab.dataset.guideTab));
      tab.addEventListener('keydown', (event) => {
        const next = stepTab(tab.dataset.guideTab, event.key);
        if (!next) return;
        event.preventDefault();
        show(next);
        $('guide-tab-' + next).focus();
      });
    }
    for (const button of document.querySelectorAll('[data-page]')) {
      button.addEventListener('click', () => {
        if (button.dataset.setupMarket) selectMarket(button.dataset.setupMarket);
        page(button.dataset.page);
      });
    }
    const lightbox = $('guide-lightbox');
    for (const button of document.querySelectorAll('[data-guide-image]')) {
      button.addEventListener('click', () => {
        $('guide-lightbox-image').src = button.dataset.guideImage;
        $('guide-lightbox-image').alt = button.querySelector('img').alt;
        lightbox.showModal();
      });
    }
    $('close-guide-image').addEventListener('click', () => lightbox.close());
    $('extension-browser').addEventListener('change', showUrl);

    $('prepare-extension').addEventListener('click', () => action(async () => {
      const extension = await rpc('prepare_extension');
      showPackage(extension);
      setFeedback('Расширение ' + extension.version + ' готово. Скопируйте путь и откройте страницу расширений.');
    }, result));
    $('download-extension').addEventListener('click', () => action(async () => {
      const path = await rpc('save_extension');
      if (path) setFeedback('Архив сохранён. Распакуйте его в постоянную папку и загрузите расширение в браузер.');
    }, result));
    $('copy-extension-folder').addEventListener('click', (event) => copy(event.currentTarget, $('extension-folder').value));
    $('copy-extension-url').addEventListener('click', (event) => copy(event.currentTarget, urls[$('extension-browser').value]));
    $('open-extension-browser').addEventListener('click', () => action(() => rpc('open_extension_browser', { browser: $('extension-browser').value }), result));
    $('open-extension-folder').addEventListener('click', () => action(() => rpc('open_extension_folder'), result));

    // Neither blocks nor waits for a user action; their failures leave the load state.
    rpc('extension_browsers').then((browsers) => {
      const installed = browsers.find((browser) => browser.installed);
      if (!installed) return;
      $('extension-browser').value = installed.id;
      showUrl();
    }, () => {});
    rpc('prepare_extension').then((extension) => {
      showPackage(extension);
      setFeedback('Расширение ' + extension.version + ' готово к установке.');
    }, () => {});
    show('start');
  }

  build();
  window.KavitelGuide = Object.freeze({ show, init, stepTab });
})();
