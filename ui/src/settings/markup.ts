// The Settings view as it stands before anything is loaded: the head, the form with its six cards and
// the save bar. Every text goes through the translator here, so the view is built in the page language.
import { googleMark, iconMarkup } from '../kit/graphics.ts';
import { html, type Markup } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';

function cardHead(icon: string, title: string): Markup {
  return html`<h3 class="card-head">${iconMarkup(icon, 19)}<span>${title}</span></h3>`;
}

function check(id: string, label: string, note: string): Markup {
  return html`<label class="check option"><input type="checkbox" id="${id}"><span><span class="lbl">${label}</span><span class="hint">${note}</span></span></label>`;
}

function engineTile(value: string, title: string, badge: Markup, note: string): Markup {
  return html`<label><input type="radio" name="summaryEngine" value="${value}"><span class="tile-text"><span class="tile-title">${title} ${badge}</span>${note ? html`<span class="hint">${note}</span>` : ''}</span></label>`;
}

function languageCard(): Markup {
  return html`<section class="card">
  ${cardHead('globe', translate('ภาษาและหน้าตา'))}
  <div class="field">
    <label class="lbl" for="uiLang">${translate('ภาษาของหน้าจอและสรุป')}</label>
    <select id="uiLang"><option value="th">${translate('ไทย')}</option><option value="en">English</option></select>
    <span class="hint">${translate('สรุปและคำตอบจาก AI จะเป็นภาษานี้ด้วย')}</span>
  </div>
  <div class="field">
    <span class="lbl" id="themeLbl">${translate('ธีม')}</span>
    <div class="seg three" role="radiogroup" aria-labelledby="themeLbl">
      <label><input type="radio" name="theme" value="auto">${translate('อัตโนมัติ (ตามระบบ)')}</label>
      <label><input type="radio" name="theme" value="light">${translate('สว่าง')}</label>
      <label><input type="radio" name="theme" value="dark">${translate('มืด')}</label>
    </div>
  </div>
</section>`;
}

function accountCard(): Markup {
  return html`<section class="card" id="accountCard">
  ${cardHead('cloud', translate('บัญชี Duvuzav'))}
  <div id="acctOut" class="acct-out">
    <p class="hint">${translate('เข้าสู่ระบบเพื่อสรุปด้วย Duvuzav Cloud แชร์สรุปเป็นลิงก์ และซิงก์การประชุมไปที่ Workspace บนเว็บ')}</p>
    <button type="button" class="google" data-google-signin>${googleMark(18)}<span class="g-label">${translate('เข้าสู่ระบบด้วย Google')}</span></button>
    <p id="googleWait" class="hint" hidden>${translate('เข้าสู่ระบบในเบราว์เซอร์ที่เปิดขึ้น แล้วกลับมาที่แอป ·')} <a href="#" id="googleCancel">${translate('ยกเลิก')}</a></p>
    <div id="emailSignIn" hidden>
      <div class="divider"><span>${translate('หรือรับรหัส 6 หลักทางอีเมล')}</span></div>
      <div class="acct-field">
        <input id="acctEmail" type="email" autocomplete="email" placeholder="you@example.com" aria-label="${translate('อีเมล')}">
        <button type="button" id="btnSendCode">${translate('ส่งรหัส')}</button>
      </div>
      <div id="acctCodeRow" class="acct-field" hidden>
        <input id="acctCode" type="text" class="code" inputmode="numeric" autocomplete="one-time-code" maxlength="6" placeholder="${translate('รหัส 6 หลักจากอีเมล')}" aria-label="${translate('รหัสจากอีเมล')}">
        <button type="button" id="btnVerify" class="primary">${translate('เข้าสู่ระบบ')}</button>
      </div>
    </div>
  </div>
  <div id="acctIn" class="acct-in" hidden>
    <div class="acct-row">
      <span id="acctAv" class="acct-av" aria-hidden="true"></span>
      <div class="acct-who">
        <div class="acct-name" id="acctNameRow"><span id="acctEmailShown"></span><button type="button" id="acctNameEdit" class="icon-btn">${iconMarkup('edit', 15)}</button></div>
        <div id="acctEmailSub" class="hint" hidden></div>
      </div>
    </div>
    <div id="acctSyncBox" class="acct-sync" hidden>
      ${check('acctSync', translate('ซิงก์ประวัติการประชุมไปที่ Workspace บนเว็บ'), translate('เปิดดูและค้นหาการประชุมจากเครื่องไหนก็ได้ และใช้กับทีมได้ ส่งแค่ข้อความ ไม่ส่งเสียง'))}
      <div id="acctSyncOff" class="callout acct-sync-off" hidden>
        <div class="lines">
          <p>${translate('ลบประวัติที่อยู่บนเว็บด้วยไหม')}</p>
          <div class="acct-actions">
            <button type="button" data-sync-off="keep">${translate('ปิด แต่เก็บไว้บนเว็บ')}</button>
            <button type="button" class="danger" data-sync-off="delete">${translate('ปิดและลบบนเว็บ')}</button>
            <button type="button" class="ghost" data-sync-off="cancel">${translate('ยกเลิก')}</button>
          </div>
        </div>
      </div>
      <p class="acct-links"><a href="#" id="btnWorkspace">${translate('เปิด Workspace')}</a><span id="syncNowWrap" hidden> · <a href="#" id="btnSyncNow">${translate('ซิงก์ตอนนี้')}</a></span></p>
    </div>
    <div class="acct-actions">
      <button type="button" class="ghost" id="btnManage">${iconMarkup('external', 16)} ${translate('จัดการบัญชี')}</button>
      <button type="button" class="ghost" id="btnSignOut">${translate('ออกจากระบบ')}</button>
    </div>
  </div>
  <p id="acctMsg" class="acct-msg" role="status"></p>
</section>`;
}

function engineCard(): Markup {
  return html`<section class="card">
  ${cardHead('sparkles', translate('AI ที่ใช้สรุป'))}
  <p class="hint card-desc">${translate('ใช้ทั้งสรุปหลังประชุมและตอบคำถามเกี่ยวกับการประชุม')}</p>
  <div class="choices">
    ${engineTile('cloud', 'Duvuzav Cloud', html`<span class="badge done">${translate('แนะนำ')}</span>`, '')}
  </div>
  <details id="advancedEngines" class="advanced">
    <summary>${translate('ขั้นสูง: ใช้ AI ของคุณเอง')}</summary>
    <div class="choices">
      ${engineTile('claude-cli', translate('Claude Code ในเครื่อง'), html`<span class="badge" data-cli="claude"></span>`, translate('ใช้ subscription Claude ที่ login ไว้ในเครื่อง ไม่ต้องมี API key ไม่เสียเงินเพิ่ม'))}
      ${engineTile('codex-cli', translate('Codex ในเครื่อง'), html`<span class="badge" data-cli="codex"></span>`, translate('ใช้ ChatGPT subscription ที่ login ไว้ใน Codex CLI'))}
    </div>
  </details>
  ${check('autoSummarize', translate('ถามว่าจะสรุปไหมเมื่อประชุมจบ'), translate('เปิดหน้าการประชุมแล้วถามก่อนทุกครั้ง'))}
</section>`;
}

function captureCard(): Markup {
  return html`<section class="card">
  ${cardHead('video', translate('การจับการประชุม'))}
  ${check('autoStart', translate('เริ่มจดทันทีเมื่อเจอการประชุม'), translate('ถ้าปิดไว้ จะขึ้นถามก่อนทุกครั้ง'))}
  ${check('watchBrowsers', translate('จับการประชุมในเบราว์เซอร์ด้วย'), translate('Meet, Teams เว็บ และ Zoom เว็บ ถ้า extension จดอยู่แล้ว แอปจะไม่จดซ้ำ'))}
  <div class="grid2">
    <div class="field"><label class="lbl" for="meLabel">${translate('ชื่อที่ใช้แทนเสียงไมค์ (คุณ)')}</label><input type="text" id="meLabel"></div>
    <div class="field"><label class="lbl" for="othersLabel">${translate('ชื่อที่ใช้แทนเสียงจากลำโพง')}</label><input type="text" id="othersLabel"></div>
  </div>
</section>`;
}

function speechCard(): Markup {
  return html`<section class="card">
  ${cardHead('cpu', translate('ถอดเสียงในเครื่อง'))}
  <p class="hint card-desc">${translate('เสียงไม่ถูกส่งออกจากคอมพิวเตอร์ ถอดด้วย Whisper บนเครื่องนี้')}</p>
  <div id="models" class="models"></div>
  <div class="field">
    <label class="lbl" for="language">${translate('ภาษาหลักของการประชุม')}</label>
    <select id="language"><option value="th">${translate('ไทย')}</option><option value="en">English</option><option value="auto">${translate('ตรวจจับอัตโนมัติ')}</option></select>
    <span id="langHint" class="hint" hidden></span>
  </div>
  <div class="field">
    <label class="lbl" for="vocabulary">${translate('คำเฉพาะที่ใช้บ่อย')}</label>
    <textarea id="vocabulary" rows="2" placeholder="${translate('ชื่อคน ชื่อสินค้า ศัพท์ในทีม เช่น SKU, วิตามินดี, consult')}"></textarea>
    <span class="hint">${translate('ช่วยให้สะกดชื่อและศัพท์เฉพาะถูก ใส่สั้นๆ คั่นด้วยจุลภาค')}</span>
  </div>
  ${check('keepAudio', translate('เก็บไฟล์เสียงการประชุมไว้'), translate('บันทึกเป็น .wav แยกไมค์และลำโพง ในโฟลเดอร์ audio ประมาณ 350 MB ต่อชั่วโมง'))}
  <p id="sysinfo" class="hint sysinfo"></p>
</section>`;
}

function updateCard(): Markup {
  return html`<section class="card" id="updateCard" hidden>
  ${cardHead('download', translate('เวอร์ชันและการอัปเดต'))}
  <p class="hint card-desc">${translate('แอปตรวจหาเวอร์ชันใหม่ให้เองตอนเปิดแอปและทุก 6 ชั่วโมง อัปเดตเมื่อคุณกดเท่านั้น และอัปเดตไม่ได้ระหว่างจดการประชุม')}</p>
  <div class="update-row">
    <div class="update-text"><div id="appVersion" class="update-version"></div><div id="updateStatus" class="update-status"></div></div>
    <button type="button" id="btnUpdateCheck">${translate('ตรวจหาอัปเดต')}</button>
    <button type="button" id="btnUpdateInstall" class="primary" hidden>${translate('อัปเดตและเปิดใหม่')}</button>
  </div>
  <div id="updateMeter" class="meter update-meter" hidden><div></div></div>
  <div id="updateNotes" class="update-notes" hidden></div>
</section>`;
}

export function settingsMarkup(): Markup {
  return html`<div class="page settings-page">
  <div class="page-head">
    <div>
      <h1 class="page-title">${translate('ตั้งค่า')}</h1>
      <p class="hint">${translate('การสรุป การจับการประชุม และโมเดลถอดเสียงในเครื่อง')}</p>
    </div>
    <a href="#" class="btn help-link" data-help-link>${iconMarkup('help', 16)} ${translate('ศูนย์ช่วยเหลือ')}</a>
  </div>
  <form id="form" class="settings-form" novalidate>
    ${languageCard()}
    ${accountCard()}
    ${engineCard()}
    ${captureCard()}
    ${speechCard()}
    ${updateCard()}
    <div class="savebar">
      <span id="saved" class="badge done" hidden>${iconMarkup('check', 16)} ${translate('บันทึกแล้ว')}</span>
      <button type="submit" class="primary">${translate('บันทึกการตั้งค่า')}</button>
    </div>
  </form>
</div>`;
}
