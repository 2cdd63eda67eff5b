// English for the meetings workspace, its AI summaries and questions.
export const WORKSPACE_TEXTS: Readonly<Record<string, string>> = {
  "สรุปทั่วไป": "General summary",
  "ภาพรวม สิ่งที่ตกลง และงานที่ต้องทำ": "Overview, decisions and to-dos",
  "อีเมลสรุปส่งผู้เข้าร่วม": "Recap email to attendees",
  "อีเมลพร้อมส่ง สิ่งที่ตกลงและขั้นถัดไป": "A ready-to-send email with decisions and next steps",
  "สรุปคุยกับลูกค้า": "Sales call notes",
  "ความต้องการ งบ ข้อกังวล คนตัดสินใจ ขั้นถัดไป": "Needs, budget, concerns, decision makers, next steps",
  "บันทึกสัมภาษณ์งาน": "Job interview notes",
  "จุดแข็ง ข้อกังวล คำตอบสำคัญ": "Strengths, concerns, key answers",
  "ประชุมทีมประจำสัปดาห์": "Weekly team meeting",
  "ความคืบหน้าแต่ละคน ปัญหาที่ติด งานต่อไป": "Each person's progress, blockers, next tasks",
  "รายงานการประชุมแบบทางการ": "Formal minutes",
  "ระเบียบวาระ มติที่ประชุม สำหรับกรรมการและหน่วยงาน": "Agenda and resolutions, for boards and organisations",
  "การประชุมนี้ยังไม่มีข้อความให้สรุป": "This meeting has no text to summarize yet",
  "การประชุมนี้ยังไม่มีข้อความ": "This meeting has no text yet",
};
